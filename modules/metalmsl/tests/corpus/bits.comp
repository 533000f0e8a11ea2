#version 450
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Words { uint words[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  uint w = words[i];
  words[i] = bitCount(w) + uint(findMSB(w)) + bitfieldReverse(w) + (w << 3) + (w >> 5);
}
