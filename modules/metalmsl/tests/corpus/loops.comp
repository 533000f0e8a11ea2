#version 450
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Out { int result[]; };
void main() {
  int total = 0;
  int i = 0;
  do { total += i; i++; if (i == 3) continue; } while (i < 10);
  for (int j = 0; j < 4; ++j) {
    switch (j) { case 0: total += 1; break; case 1: case 2: total *= 2; break; default: total -= 1; }
  }
  while (total > 100) total /= 2;
  result[0] = total;
}
