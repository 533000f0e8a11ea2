// Cut-down header in the shape of react-native-wgpu@0.1.23's webgpu.h: its TextureFormat numbering.
typedef enum WGPUTextureFormat {
    WGPUTextureFormat_Undefined = 0x00000000,
    WGPUTextureFormat_R8Unorm = 0x00000001,
    WGPUTextureFormat_RGBA8Unorm = 0x00000012,
    WGPUTextureFormat_BGRA8Unorm = 0x00000017,
    WGPUTextureFormat_R16Unorm = 0x00050000,
    WGPUTextureFormat_Force32 = 0x7FFFFFFF
} WGPUTextureFormat WGPU_ENUM_ATTRIBUTE;
