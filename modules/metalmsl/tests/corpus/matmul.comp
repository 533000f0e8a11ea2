#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(std430, binding = 0) readonly buffer MA { float ma[]; };
layout(std430, binding = 1) readonly buffer MB { float mb[]; };
layout(std430, binding = 2) writeonly buffer MC { float mc[]; };
layout(std140, binding = 3) uniform Dims { uint n; };
void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x >= n || p.y >= n) return;
  float acc = 0.0;
  for (uint k = 0u; k < n; ++k) acc += ma[p.y * n + k] * mb[k * n + p.x];
  mc[p.y * n + p.x] = acc;
}
