#version 450
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer Data { uint data[]; };
layout(std430, binding = 1) buffer Bins { uint bins[]; };
void main() { uint v = data[gl_GlobalInvocationID.x]; atomicAdd(bins[v & 255u], 1u); }
