#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 vUv;
void main() { vUv = uv; gl_Position = vec4(position, 1.0); }
