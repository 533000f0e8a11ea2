#version 450
layout(location = 0) out vec4 color;
layout(std140, binding = 0) uniform Tint { vec4 tint; };
void main() { color = tint; }
