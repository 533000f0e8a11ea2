#version 450
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 color;
void main() {
  ivec2 cell = ivec2(floor(vUv * 8.0));
  bool dark = ((cell.x + cell.y) & 1) == 0;
  if (vUv.x < 0.01) discard;
  color = dark ? vec4(0.1, 0.1, 0.1, 1.0) : vec4(0.9, 0.9, 0.9, 1.0);
}
