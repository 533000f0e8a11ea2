#version 450
layout(location = 0) in vec4 vColor;
layout(location = 1) flat in int vInstance;
layout(location = 0) out vec4 color;
void main() { color = vColor * (float(vInstance % 4) * 0.25 + 0.25); }
