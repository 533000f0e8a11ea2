#version 450
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { float a[]; };
layout(std430, binding = 1) buffer B { float b[]; };
layout(std140, binding = 2) uniform P { float alpha; uint count; };
void main() { uint i = gl_GlobalInvocationID.x; if (i < count) b[i] = alpha * a[i] + b[i]; }
