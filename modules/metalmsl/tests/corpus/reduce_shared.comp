#version 450
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer In { float values[]; };
layout(std430, binding = 1) buffer Out { float sums[]; };
shared float partial[128];
void main() {
  uint l = gl_LocalInvocationID.x;
  partial[l] = values[gl_GlobalInvocationID.x];
  barrier();
  for (uint s = 64u; s > 0u; s >>= 1) { if (l < s) partial[l] += partial[l + s]; barrier(); }
  if (l == 0u) sums[gl_WorkGroupID.x] = partial[0];
}
