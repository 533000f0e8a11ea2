#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(std140, binding = 0) uniform Camera { mat4 model; mat4 viewProjection; };
layout(location = 0) out vec3 vNormal;
layout(location = 1) out vec3 vWorld;
void main() {
  vec4 world = model * vec4(position, 1.0);
  vWorld = world.xyz;
  vNormal = mat3(model) * normal;
  gl_Position = viewProjection * world;
}
