#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in uvec4 joints;
layout(location = 2) in vec4 weights;
layout(std140, binding = 0) uniform Bones { mat4 bones[16]; };
void main() {
  mat4 skin = weights.x * bones[joints.x] + weights.y * bones[joints.y] + weights.z * bones[joints.z] + weights.w * bones[joints.w];
  gl_Position = skin * vec4(position, 1.0);
}
