#version 450
layout(location = 0) in vec2 corner;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 vColor;
layout(location = 1) flat out int vInstance;
void main() {
  float offset = float(gl_InstanceIndex) * 0.1;
  vColor = color;
  vInstance = gl_InstanceIndex;
  gl_Position = vec4(corner * 0.05 + vec2(offset - 0.9, 0.0), 0.0, 1.0);
}
