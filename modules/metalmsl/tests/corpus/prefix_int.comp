#version 450
layout(local_size_x = 32) in;
layout(std430, binding = 0) buffer Values { int values[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  int v = values[i];
  v = clamp(v * 3 - 7, -100, 100);
  v = (v >> 1) ^ (v & 15);
  values[i] = abs(v) + min(v, 4) + max(v, -4);
}
