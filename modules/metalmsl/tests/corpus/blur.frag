#version 450
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 color;
layout(binding = 0) uniform texture2D image;
layout(binding = 1) uniform sampler smp;
const float weights[5] = float[](0.227, 0.194, 0.121, 0.054, 0.016);
void main() {
  vec2 texel = 1.0 / vec2(textureSize(sampler2D(image, smp), 0));
  vec4 sum = texture(sampler2D(image, smp), vUv) * weights[0];
  for (int i = 1; i < 5; ++i) {
    sum += texture(sampler2D(image, smp), vUv + vec2(texel.x * float(i), 0.0)) * weights[i];
    sum += texture(sampler2D(image, smp), vUv - vec2(texel.x * float(i), 0.0)) * weights[i];
  }
  color = sum;
}
