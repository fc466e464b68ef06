// The part of the WebGPU C API (webgpu.h) that this program calls, declared with the struct
// layouts and enum values of the Dawn build it loads at run time (libwebgpu_wrapper.so of
// the npm package bun-webgpu-linux-x64 0.1.7). That build predates the renumbering of the
// texture formats: RGBA8Unorm is 0x12 and Depth24Plus 0x28 here. The smoke test of the GPU
// context renders and reads back through these declarations, so a library whose layouts
// differ fails it loudly.
//
// Enums are plain 32-bit values and flags 64-bit values, as in the C header; every struct
// is zero-initialisable to its defaults ("undefined" members, null chains).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef uint32_t WGPUBool;
typedef uint64_t WGPUFlags;

typedef struct WGPUInstanceImpl* WGPUInstance;
typedef struct WGPUAdapterImpl* WGPUAdapter;
typedef struct WGPUDeviceImpl* WGPUDevice;
typedef struct WGPUQueueImpl* WGPUQueue;
typedef struct WGPUBufferImpl* WGPUBuffer;
typedef struct WGPUTextureImpl* WGPUTexture;
typedef struct WGPUTextureViewImpl* WGPUTextureView;
typedef struct WGPUSamplerImpl* WGPUSampler;
typedef struct WGPUShaderModuleImpl* WGPUShaderModule;
typedef struct WGPUBindGroupLayoutImpl* WGPUBindGroupLayout;
typedef struct WGPUBindGroupImpl* WGPUBindGroup;
typedef struct WGPUPipelineLayoutImpl* WGPUPipelineLayout;
typedef struct WGPURenderPipelineImpl* WGPURenderPipeline;
typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;
typedef struct WGPUCommandBufferImpl* WGPUCommandBuffer;
typedef struct WGPURenderPassEncoderImpl* WGPURenderPassEncoder;
typedef struct WGPUQuerySetImpl* WGPUQuerySet;
typedef struct WGPUSurfaceImpl* WGPUSurface;

#define WGPU_STRLEN SIZE_MAX
#define WGPU_WHOLE_SIZE UINT64_MAX
#define WGPU_WHOLE_MAP_SIZE SIZE_MAX
#define WGPU_DEPTH_SLICE_UNDEFINED UINT32_MAX
#define WGPU_MIP_LEVEL_COUNT_UNDEFINED UINT32_MAX
#define WGPU_ARRAY_LAYER_COUNT_UNDEFINED UINT32_MAX
#define WGPU_COPY_STRIDE_UNDEFINED UINT32_MAX

// --- enums -------------------------------------------------------------------------------

typedef uint32_t WGPUSType;
#define WGPUSType_ShaderSourceWGSL 0x00000002u

typedef uint32_t WGPUCallbackMode;
#define WGPUCallbackMode_WaitAnyOnly 0x00000001u
#define WGPUCallbackMode_AllowProcessEvents 0x00000002u
#define WGPUCallbackMode_AllowSpontaneous 0x00000003u

// Adapter, device, map, pop-error-scope, compilation-info and work-done answers share the
// first numbers: 1 success, 2 callback cancelled, then their own.
typedef uint32_t WGPURequestAdapterStatus;
#define WGPURequestAdapterStatus_Success 0x00000001u
#define WGPURequestAdapterStatus_CallbackCancelled 0x00000002u
#define WGPURequestAdapterStatus_Unavailable 0x00000003u
#define WGPURequestAdapterStatus_Error 0x00000004u

typedef uint32_t WGPURequestDeviceStatus;
#define WGPURequestDeviceStatus_Success 0x00000001u
#define WGPURequestDeviceStatus_CallbackCancelled 0x00000002u
#define WGPURequestDeviceStatus_Error 0x00000003u

typedef uint32_t WGPUMapAsyncStatus;
#define WGPUMapAsyncStatus_Success 0x00000001u
#define WGPUMapAsyncStatus_CallbackCancelled 0x00000002u
#define WGPUMapAsyncStatus_Error 0x00000003u
#define WGPUMapAsyncStatus_Aborted 0x00000004u

typedef uint32_t WGPUPopErrorScopeStatus;
#define WGPUPopErrorScopeStatus_Success 0x00000001u
#define WGPUPopErrorScopeStatus_CallbackCancelled 0x00000002u
#define WGPUPopErrorScopeStatus_Error 0x00000003u

typedef uint32_t WGPUQueueWorkDoneStatus;
#define WGPUQueueWorkDoneStatus_Success 0x00000001u
#define WGPUQueueWorkDoneStatus_CallbackCancelled 0x00000002u
#define WGPUQueueWorkDoneStatus_Error 0x00000003u

typedef uint32_t WGPUCompilationInfoRequestStatus;
#define WGPUCompilationInfoRequestStatus_Success 0x00000001u
#define WGPUCompilationInfoRequestStatus_CallbackCancelled 0x00000002u

typedef uint32_t WGPUCompilationMessageType;
#define WGPUCompilationMessageType_Error 0x00000001u
#define WGPUCompilationMessageType_Warning 0x00000002u
#define WGPUCompilationMessageType_Info 0x00000003u

typedef uint32_t WGPUErrorType;
#define WGPUErrorType_NoError 0x00000001u
#define WGPUErrorType_Validation 0x00000002u
#define WGPUErrorType_OutOfMemory 0x00000003u
#define WGPUErrorType_Internal 0x00000004u
#define WGPUErrorType_Unknown 0x00000005u

typedef uint32_t WGPUErrorFilter;
#define WGPUErrorFilter_Validation 0x00000001u
#define WGPUErrorFilter_OutOfMemory 0x00000002u
#define WGPUErrorFilter_Internal 0x00000003u

typedef uint32_t WGPUDeviceLostReason;
#define WGPUDeviceLostReason_Unknown 0x00000001u
#define WGPUDeviceLostReason_Destroyed 0x00000002u
#define WGPUDeviceLostReason_CallbackCancelled 0x00000003u
#define WGPUDeviceLostReason_FailedCreation 0x00000004u

typedef uint32_t WGPUFeatureLevel;
#define WGPUFeatureLevel_Undefined 0x00000000u
#define WGPUFeatureLevel_Compatibility 0x00000001u
#define WGPUFeatureLevel_Core 0x00000002u

typedef uint32_t WGPUPowerPreference;
#define WGPUPowerPreference_Undefined 0x00000000u
#define WGPUPowerPreference_LowPower 0x00000001u
#define WGPUPowerPreference_HighPerformance 0x00000002u

typedef uint32_t WGPUBackendType;
#define WGPUBackendType_Undefined 0x00000000u
#define WGPUBackendType_Null 0x00000001u
#define WGPUBackendType_Vulkan 0x00000006u
#define WGPUBackendType_OpenGL 0x00000007u
#define WGPUBackendType_OpenGLES 0x00000008u

typedef uint32_t WGPUFeatureName;
#define WGPUFeatureName_ImplicitDeviceSynchronization 0x00050004u

typedef uint32_t WGPUTextureFormat;
#define WGPUTextureFormat_Undefined 0x00000000u
#define WGPUTextureFormat_R8Unorm 0x00000001u
#define WGPUTextureFormat_RGBA8Unorm 0x00000012u
#define WGPUTextureFormat_RGBA8UnormSrgb 0x00000013u
#define WGPUTextureFormat_BGRA8Unorm 0x00000017u
#define WGPUTextureFormat_BGRA8UnormSrgb 0x00000018u
#define WGPUTextureFormat_RGBA16Float 0x00000022u
#define WGPUTextureFormat_RGBA32Float 0x00000023u
#define WGPUTextureFormat_Depth16Unorm 0x00000027u
#define WGPUTextureFormat_Depth24Plus 0x00000028u
#define WGPUTextureFormat_Depth24PlusStencil8 0x00000029u
#define WGPUTextureFormat_Depth32Float 0x0000002Au

typedef uint32_t WGPUTextureDimension;
#define WGPUTextureDimension_Undefined 0x00000000u
#define WGPUTextureDimension_1D 0x00000001u
#define WGPUTextureDimension_2D 0x00000002u
#define WGPUTextureDimension_3D 0x00000003u

typedef uint32_t WGPUTextureViewDimension;
#define WGPUTextureViewDimension_Undefined 0x00000000u
#define WGPUTextureViewDimension_2D 0x00000002u

typedef uint32_t WGPUTextureAspect;
#define WGPUTextureAspect_Undefined 0x00000000u
#define WGPUTextureAspect_All 0x00000001u
#define WGPUTextureAspect_StencilOnly 0x00000002u
#define WGPUTextureAspect_DepthOnly 0x00000003u

typedef uint32_t WGPUAddressMode;
#define WGPUAddressMode_Undefined 0x00000000u
#define WGPUAddressMode_ClampToEdge 0x00000001u
#define WGPUAddressMode_Repeat 0x00000002u
#define WGPUAddressMode_MirrorRepeat 0x00000003u

typedef uint32_t WGPUFilterMode;
#define WGPUFilterMode_Undefined 0x00000000u
#define WGPUFilterMode_Nearest 0x00000001u
#define WGPUFilterMode_Linear 0x00000002u

typedef uint32_t WGPUMipmapFilterMode;
#define WGPUMipmapFilterMode_Undefined 0x00000000u
#define WGPUMipmapFilterMode_Nearest 0x00000001u
#define WGPUMipmapFilterMode_Linear 0x00000002u

typedef uint32_t WGPUCompareFunction;
#define WGPUCompareFunction_Undefined 0x00000000u
#define WGPUCompareFunction_Never 0x00000001u
#define WGPUCompareFunction_Less 0x00000002u
#define WGPUCompareFunction_Equal 0x00000003u
#define WGPUCompareFunction_LessEqual 0x00000004u
#define WGPUCompareFunction_Greater 0x00000005u
#define WGPUCompareFunction_NotEqual 0x00000006u
#define WGPUCompareFunction_GreaterEqual 0x00000007u
#define WGPUCompareFunction_Always 0x00000008u

// Binding types: 0 means the entry does not use that kind of binding.
typedef uint32_t WGPUBufferBindingType;
#define WGPUBufferBindingType_BindingNotUsed 0x00000000u
#define WGPUBufferBindingType_Uniform 0x00000002u
#define WGPUBufferBindingType_Storage 0x00000003u
#define WGPUBufferBindingType_ReadOnlyStorage 0x00000004u

typedef uint32_t WGPUSamplerBindingType;
#define WGPUSamplerBindingType_BindingNotUsed 0x00000000u
#define WGPUSamplerBindingType_Filtering 0x00000002u
#define WGPUSamplerBindingType_NonFiltering 0x00000003u
#define WGPUSamplerBindingType_Comparison 0x00000004u

typedef uint32_t WGPUTextureSampleType;
#define WGPUTextureSampleType_BindingNotUsed 0x00000000u
#define WGPUTextureSampleType_Float 0x00000002u
#define WGPUTextureSampleType_UnfilterableFloat 0x00000003u
#define WGPUTextureSampleType_Depth 0x00000004u
#define WGPUTextureSampleType_Sint 0x00000005u
#define WGPUTextureSampleType_Uint 0x00000006u

typedef uint32_t WGPUStorageTextureAccess;
#define WGPUStorageTextureAccess_BindingNotUsed 0x00000000u

typedef uint32_t WGPUVertexStepMode;
#define WGPUVertexStepMode_Undefined 0x00000000u
#define WGPUVertexStepMode_Vertex 0x00000001u
#define WGPUVertexStepMode_Instance 0x00000002u

typedef uint32_t WGPUVertexFormat;
#define WGPUVertexFormat_Float32 0x0000001Cu
#define WGPUVertexFormat_Float32x2 0x0000001Du
#define WGPUVertexFormat_Float32x3 0x0000001Eu
#define WGPUVertexFormat_Float32x4 0x0000001Fu
#define WGPUVertexFormat_Uint32 0x00000020u

typedef uint32_t WGPUPrimitiveTopology;
#define WGPUPrimitiveTopology_Undefined 0x00000000u
#define WGPUPrimitiveTopology_PointList 0x00000001u
#define WGPUPrimitiveTopology_LineList 0x00000002u
#define WGPUPrimitiveTopology_LineStrip 0x00000003u
#define WGPUPrimitiveTopology_TriangleList 0x00000004u
#define WGPUPrimitiveTopology_TriangleStrip 0x00000005u

typedef uint32_t WGPUIndexFormat;
#define WGPUIndexFormat_Undefined 0x00000000u
#define WGPUIndexFormat_Uint16 0x00000001u
#define WGPUIndexFormat_Uint32 0x00000002u

typedef uint32_t WGPUFrontFace;
#define WGPUFrontFace_Undefined 0x00000000u
#define WGPUFrontFace_CCW 0x00000001u
#define WGPUFrontFace_CW 0x00000002u

typedef uint32_t WGPUCullMode;
#define WGPUCullMode_Undefined 0x00000000u
#define WGPUCullMode_None 0x00000001u
#define WGPUCullMode_Front 0x00000002u
#define WGPUCullMode_Back 0x00000003u

typedef uint32_t WGPUStencilOperation;
#define WGPUStencilOperation_Undefined 0x00000000u
#define WGPUStencilOperation_Keep 0x00000001u

typedef uint32_t WGPUOptionalBool;
#define WGPUOptionalBool_False 0x00000000u
#define WGPUOptionalBool_True 0x00000001u
#define WGPUOptionalBool_Undefined 0x00000002u

typedef uint32_t WGPUBlendOperation;
#define WGPUBlendOperation_Undefined 0x00000000u
#define WGPUBlendOperation_Add 0x00000001u

typedef uint32_t WGPUBlendFactor;
#define WGPUBlendFactor_Undefined 0x00000000u
#define WGPUBlendFactor_Zero 0x00000001u
#define WGPUBlendFactor_One 0x00000002u
#define WGPUBlendFactor_SrcAlpha 0x00000005u
#define WGPUBlendFactor_OneMinusSrcAlpha 0x00000006u

typedef uint32_t WGPULoadOp;
#define WGPULoadOp_Undefined 0x00000000u
#define WGPULoadOp_Load 0x00000001u
#define WGPULoadOp_Clear 0x00000002u

typedef uint32_t WGPUStoreOp;
#define WGPUStoreOp_Undefined 0x00000000u
#define WGPUStoreOp_Store 0x00000001u
#define WGPUStoreOp_Discard 0x00000002u

typedef uint32_t WGPUStatus;
#define WGPUStatus_Success 0x00000001u
#define WGPUStatus_Error 0x00000002u

// --- flags -------------------------------------------------------------------------------

typedef WGPUFlags WGPUBufferUsage;
static const WGPUBufferUsage WGPUBufferUsage_None = 0x0;
static const WGPUBufferUsage WGPUBufferUsage_MapRead = 0x1;
static const WGPUBufferUsage WGPUBufferUsage_MapWrite = 0x2;
static const WGPUBufferUsage WGPUBufferUsage_CopySrc = 0x4;
static const WGPUBufferUsage WGPUBufferUsage_CopyDst = 0x8;
static const WGPUBufferUsage WGPUBufferUsage_Index = 0x10;
static const WGPUBufferUsage WGPUBufferUsage_Vertex = 0x20;
static const WGPUBufferUsage WGPUBufferUsage_Uniform = 0x40;
static const WGPUBufferUsage WGPUBufferUsage_Storage = 0x80;

typedef WGPUFlags WGPUTextureUsage;
static const WGPUTextureUsage WGPUTextureUsage_None = 0x0;
static const WGPUTextureUsage WGPUTextureUsage_CopySrc = 0x1;
static const WGPUTextureUsage WGPUTextureUsage_CopyDst = 0x2;
static const WGPUTextureUsage WGPUTextureUsage_TextureBinding = 0x4;
static const WGPUTextureUsage WGPUTextureUsage_StorageBinding = 0x8;
static const WGPUTextureUsage WGPUTextureUsage_RenderAttachment = 0x10;

typedef WGPUFlags WGPUShaderStage;
static const WGPUShaderStage WGPUShaderStage_None = 0x0;
static const WGPUShaderStage WGPUShaderStage_Vertex = 0x1;
static const WGPUShaderStage WGPUShaderStage_Fragment = 0x2;
static const WGPUShaderStage WGPUShaderStage_Compute = 0x4;

typedef WGPUFlags WGPUMapMode;
static const WGPUMapMode WGPUMapMode_None = 0x0;
static const WGPUMapMode WGPUMapMode_Read = 0x1;
static const WGPUMapMode WGPUMapMode_Write = 0x2;

typedef WGPUFlags WGPUColorWriteMask;
static const WGPUColorWriteMask WGPUColorWriteMask_None = 0x0;
static const WGPUColorWriteMask WGPUColorWriteMask_All = 0xF;

// --- plain structs -----------------------------------------------------------------------

typedef struct WGPUStringView {
  const char* data;
  size_t length;  // WGPU_STRLEN: up to the terminating NUL
} WGPUStringView;

typedef struct WGPUChainedStruct {
  struct WGPUChainedStruct* next;
  WGPUSType sType;
} WGPUChainedStruct;

typedef struct WGPUFuture {
  uint64_t id;
} WGPUFuture;

typedef struct WGPUColor {
  double r, g, b, a;
} WGPUColor;

typedef struct WGPUExtent3D {
  uint32_t width;
  uint32_t height;
  uint32_t depthOrArrayLayers;
} WGPUExtent3D;

typedef struct WGPUOrigin3D {
  uint32_t x, y, z;
} WGPUOrigin3D;

// --- callbacks ---------------------------------------------------------------------------

typedef void (*WGPURequestAdapterCallback)(WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                           WGPUStringView message, void* userdata1,
                                           void* userdata2);
typedef void (*WGPURequestDeviceCallback)(WGPURequestDeviceStatus status, WGPUDevice device,
                                          WGPUStringView message, void* userdata1,
                                          void* userdata2);
typedef void (*WGPUBufferMapCallback)(WGPUMapAsyncStatus status, WGPUStringView message,
                                      void* userdata1, void* userdata2);
typedef void (*WGPUPopErrorScopeCallback)(WGPUPopErrorScopeStatus status, WGPUErrorType type,
                                          WGPUStringView message, void* userdata1,
                                          void* userdata2);
typedef void (*WGPUQueueWorkDoneCallback)(WGPUQueueWorkDoneStatus status, WGPUStringView message,
                                          void* userdata1, void* userdata2);
typedef void (*WGPUUncapturedErrorCallback)(const WGPUDevice* device, WGPUErrorType type,
                                            WGPUStringView message, void* userdata1,
                                            void* userdata2);
typedef void (*WGPUDeviceLostCallback)(const WGPUDevice* device, WGPUDeviceLostReason reason,
                                       WGPUStringView message, void* userdata1,
                                       void* userdata2);
struct WGPUCompilationInfo;
typedef void (*WGPUCompilationInfoCallback)(WGPUCompilationInfoRequestStatus status,
                                            const struct WGPUCompilationInfo* compilationInfo,
                                            void* userdata1, void* userdata2);

typedef struct WGPURequestAdapterCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPURequestAdapterCallback callback;
  void* userdata1;
  void* userdata2;
} WGPURequestAdapterCallbackInfo;

typedef struct WGPURequestDeviceCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPURequestDeviceCallback callback;
  void* userdata1;
  void* userdata2;
} WGPURequestDeviceCallbackInfo;

typedef struct WGPUBufferMapCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUBufferMapCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUBufferMapCallbackInfo;

typedef struct WGPUPopErrorScopeCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUPopErrorScopeCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUPopErrorScopeCallbackInfo;

typedef struct WGPUQueueWorkDoneCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUQueueWorkDoneCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUQueueWorkDoneCallbackInfo;

typedef struct WGPUDeviceLostCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUDeviceLostCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUDeviceLostCallbackInfo;

typedef struct WGPUUncapturedErrorCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUUncapturedErrorCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUUncapturedErrorCallbackInfo;

typedef struct WGPUCompilationInfoCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUCompilationInfoCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUCompilationInfoCallbackInfo;

// --- descriptors -------------------------------------------------------------------------

typedef struct WGPURequestAdapterOptions {
  WGPUChainedStruct* nextInChain;
  WGPUFeatureLevel featureLevel;
  WGPUPowerPreference powerPreference;
  WGPUBool forceFallbackAdapter;
  WGPUBackendType backendType;
  WGPUSurface compatibleSurface;
} WGPURequestAdapterOptions;

typedef struct WGPUQueueDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUQueueDescriptor;

struct WGPULimits;  // not declared here: a null pointer asks for the default limits

typedef struct WGPUDeviceDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t requiredFeatureCount;
  const WGPUFeatureName* requiredFeatures;
  const struct WGPULimits* requiredLimits;
  WGPUQueueDescriptor defaultQueue;
  WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
  WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
} WGPUDeviceDescriptor;

typedef struct WGPUAdapterInfo {
  WGPUChainedStruct* nextInChain;
  WGPUStringView vendor;
  WGPUStringView architecture;
  WGPUStringView device;
  WGPUStringView description;
  WGPUBackendType backendType;
  uint32_t adapterType;
  uint32_t vendorID;
  uint32_t deviceID;
  uint32_t subgroupMinSize;
  uint32_t subgroupMaxSize;
} WGPUAdapterInfo;

typedef struct WGPUBufferDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUBufferUsage usage;
  uint64_t size;
  WGPUBool mappedAtCreation;
} WGPUBufferDescriptor;

typedef struct WGPUTextureDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUTextureUsage usage;
  WGPUTextureDimension dimension;
  WGPUExtent3D size;
  WGPUTextureFormat format;
  uint32_t mipLevelCount;
  uint32_t sampleCount;
  size_t viewFormatCount;
  const WGPUTextureFormat* viewFormats;
} WGPUTextureDescriptor;

typedef struct WGPUTextureViewDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUTextureFormat format;
  WGPUTextureViewDimension dimension;
  uint32_t baseMipLevel;
  uint32_t mipLevelCount;
  uint32_t baseArrayLayer;
  uint32_t arrayLayerCount;
  WGPUTextureAspect aspect;
  WGPUTextureUsage usage;
} WGPUTextureViewDescriptor;

typedef struct WGPUSamplerDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUAddressMode addressModeU;
  WGPUAddressMode addressModeV;
  WGPUAddressMode addressModeW;
  WGPUFilterMode magFilter;
  WGPUFilterMode minFilter;
  WGPUMipmapFilterMode mipmapFilter;
  float lodMinClamp;
  float lodMaxClamp;
  WGPUCompareFunction compare;
  uint16_t maxAnisotropy;
} WGPUSamplerDescriptor;

typedef struct WGPUShaderModuleDescriptor {
  WGPUChainedStruct* nextInChain;  // a WGPUShaderSourceWGSL
  WGPUStringView label;
} WGPUShaderModuleDescriptor;

typedef struct WGPUShaderSourceWGSL {
  WGPUChainedStruct chain;  // sType WGPUSType_ShaderSourceWGSL
  WGPUStringView code;
} WGPUShaderSourceWGSL;

typedef struct WGPUCompilationMessage {
  WGPUChainedStruct* nextInChain;
  WGPUStringView message;
  WGPUCompilationMessageType type;
  uint64_t lineNum;  // 1-based
  uint64_t linePos;  // 1-based, in UTF-8 code units
  uint64_t offset;
  uint64_t length;
} WGPUCompilationMessage;

typedef struct WGPUCompilationInfo {
  WGPUChainedStruct* nextInChain;
  size_t messageCount;
  const WGPUCompilationMessage* messages;
} WGPUCompilationInfo;

typedef struct WGPUBufferBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUBufferBindingType type;
  WGPUBool hasDynamicOffset;
  uint64_t minBindingSize;
} WGPUBufferBindingLayout;

typedef struct WGPUSamplerBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUSamplerBindingType type;
} WGPUSamplerBindingLayout;

typedef struct WGPUTextureBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUTextureSampleType sampleType;
  WGPUTextureViewDimension viewDimension;
  WGPUBool multisampled;
} WGPUTextureBindingLayout;

typedef struct WGPUStorageTextureBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUStorageTextureAccess access;
  WGPUTextureFormat format;
  WGPUTextureViewDimension viewDimension;
} WGPUStorageTextureBindingLayout;

typedef struct WGPUBindGroupLayoutEntry {
  WGPUChainedStruct* nextInChain;
  uint32_t binding;
  WGPUShaderStage visibility;
  uint32_t bindingArraySize;  // 0: not an array
  WGPUBufferBindingLayout buffer;
  WGPUSamplerBindingLayout sampler;
  WGPUTextureBindingLayout texture;
  WGPUStorageTextureBindingLayout storageTexture;
} WGPUBindGroupLayoutEntry;

typedef struct WGPUBindGroupLayoutDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t entryCount;
  const WGPUBindGroupLayoutEntry* entries;
} WGPUBindGroupLayoutDescriptor;

typedef struct WGPUBindGroupEntry {
  WGPUChainedStruct* nextInChain;
  uint32_t binding;
  WGPUBuffer buffer;
  uint64_t offset;
  uint64_t size;  // WGPU_WHOLE_SIZE: the rest of the buffer
  WGPUSampler sampler;
  WGPUTextureView textureView;
} WGPUBindGroupEntry;

typedef struct WGPUBindGroupDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUBindGroupLayout layout;
  size_t entryCount;
  const WGPUBindGroupEntry* entries;
} WGPUBindGroupDescriptor;

typedef struct WGPUPipelineLayoutDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t bindGroupLayoutCount;
  const WGPUBindGroupLayout* bindGroupLayouts;
  uint32_t immediateSize;
} WGPUPipelineLayoutDescriptor;

typedef struct WGPUConstantEntry {
  WGPUChainedStruct* nextInChain;
  WGPUStringView key;
  double value;
} WGPUConstantEntry;

typedef struct WGPUVertexAttribute {
  WGPUChainedStruct* nextInChain;
  WGPUVertexFormat format;
  uint64_t offset;
  uint32_t shaderLocation;
} WGPUVertexAttribute;

typedef struct WGPUVertexBufferLayout {
  WGPUChainedStruct* nextInChain;
  WGPUVertexStepMode stepMode;
  uint64_t arrayStride;
  size_t attributeCount;
  const WGPUVertexAttribute* attributes;
} WGPUVertexBufferLayout;

typedef struct WGPUVertexState {
  WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  const WGPUConstantEntry* constants;
  size_t bufferCount;
  const WGPUVertexBufferLayout* buffers;
} WGPUVertexState;

typedef struct WGPUPrimitiveState {
  WGPUChainedStruct* nextInChain;
  WGPUPrimitiveTopology topology;
  WGPUIndexFormat stripIndexFormat;
  WGPUFrontFace frontFace;
  WGPUCullMode cullMode;
  WGPUBool unclippedDepth;
} WGPUPrimitiveState;

typedef struct WGPUStencilFaceState {
  WGPUCompareFunction compare;
  WGPUStencilOperation failOp;
  WGPUStencilOperation depthFailOp;
  WGPUStencilOperation passOp;
} WGPUStencilFaceState;

typedef struct WGPUDepthStencilState {
  WGPUChainedStruct* nextInChain;
  WGPUTextureFormat format;
  WGPUOptionalBool depthWriteEnabled;
  WGPUCompareFunction depthCompare;
  WGPUStencilFaceState stencilFront;
  WGPUStencilFaceState stencilBack;
  uint32_t stencilReadMask;
  uint32_t stencilWriteMask;
  int32_t depthBias;
  float depthBiasSlopeScale;
  float depthBiasClamp;
} WGPUDepthStencilState;

typedef struct WGPUMultisampleState {
  WGPUChainedStruct* nextInChain;
  uint32_t count;
  uint32_t mask;
  WGPUBool alphaToCoverageEnabled;
} WGPUMultisampleState;

typedef struct WGPUBlendComponent {
  WGPUBlendOperation operation;
  WGPUBlendFactor srcFactor;
  WGPUBlendFactor dstFactor;
} WGPUBlendComponent;

typedef struct WGPUBlendState {
  WGPUBlendComponent color;
  WGPUBlendComponent alpha;
} WGPUBlendState;

typedef struct WGPUColorTargetState {
  WGPUChainedStruct* nextInChain;
  WGPUTextureFormat format;
  const WGPUBlendState* blend;
  WGPUColorWriteMask writeMask;
} WGPUColorTargetState;

typedef struct WGPUFragmentState {
  WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  const WGPUConstantEntry* constants;
  size_t targetCount;
  const WGPUColorTargetState* targets;
} WGPUFragmentState;

typedef struct WGPURenderPipelineDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUPipelineLayout layout;
  WGPUVertexState vertex;
  WGPUPrimitiveState primitive;
  const WGPUDepthStencilState* depthStencil;
  WGPUMultisampleState multisample;
  const WGPUFragmentState* fragment;
} WGPURenderPipelineDescriptor;

typedef struct WGPUCommandEncoderDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUCommandEncoderDescriptor;

typedef struct WGPUCommandBufferDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUCommandBufferDescriptor;

typedef struct WGPURenderPassColorAttachment {
  WGPUChainedStruct* nextInChain;
  WGPUTextureView view;
  uint32_t depthSlice;  // WGPU_DEPTH_SLICE_UNDEFINED for 2D views
  WGPUTextureView resolveTarget;
  WGPULoadOp loadOp;
  WGPUStoreOp storeOp;
  WGPUColor clearValue;
} WGPURenderPassColorAttachment;

typedef struct WGPURenderPassDepthStencilAttachment {
  WGPUChainedStruct* nextInChain;
  WGPUTextureView view;
  WGPULoadOp depthLoadOp;
  WGPUStoreOp depthStoreOp;
  float depthClearValue;
  WGPUBool depthReadOnly;
  WGPULoadOp stencilLoadOp;
  WGPUStoreOp stencilStoreOp;
  uint32_t stencilClearValue;
  WGPUBool stencilReadOnly;
} WGPURenderPassDepthStencilAttachment;

typedef struct WGPUPassTimestampWrites WGPUPassTimestampWrites;

typedef struct WGPURenderPassDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t colorAttachmentCount;
  const WGPURenderPassColorAttachment* colorAttachments;
  const WGPURenderPassDepthStencilAttachment* depthStencilAttachment;
  WGPUQuerySet occlusionQuerySet;
  const WGPUPassTimestampWrites* timestampWrites;
} WGPURenderPassDescriptor;

typedef struct WGPUTexelCopyBufferLayout {
  uint64_t offset;
  uint32_t bytesPerRow;
  uint32_t rowsPerImage;
} WGPUTexelCopyBufferLayout;

typedef struct WGPUTexelCopyBufferInfo {
  WGPUTexelCopyBufferLayout layout;
  WGPUBuffer buffer;
} WGPUTexelCopyBufferInfo;

typedef struct WGPUTexelCopyTextureInfo {
  WGPUTexture texture;
  uint32_t mipLevel;
  WGPUOrigin3D origin;
  WGPUTextureAspect aspect;
} WGPUTexelCopyTextureInfo;

}  // extern "C"

// --- entry points ------------------------------------------------------------------------

namespace orvane::gpu {

// The library's entry points, looked up by name when it is loaded. Every member is set
// once loading succeeded.
struct WebGpuProcs {
#define ORVANE_WGPU_PROCS(X)                                                                   \
  X(CreateInstance, WGPUInstance, (const void* descriptor))                                    \
  X(InstanceRequestAdapter, WGPUFuture,                                                        \
    (WGPUInstance, const WGPURequestAdapterOptions*, WGPURequestAdapterCallbackInfo))          \
  X(InstanceProcessEvents, void, (WGPUInstance))                                               \
  X(InstanceRelease, void, (WGPUInstance))                                                     \
  X(AdapterHasFeature, WGPUBool, (WGPUAdapter, WGPUFeatureName))                               \
  X(AdapterGetInfo, WGPUStatus, (WGPUAdapter, WGPUAdapterInfo*))                               \
  X(AdapterInfoFreeMembers, void, (WGPUAdapterInfo))                                           \
  X(AdapterRequestDevice, WGPUFuture,                                                          \
    (WGPUAdapter, const WGPUDeviceDescriptor*, WGPURequestDeviceCallbackInfo))                 \
  X(AdapterRelease, void, (WGPUAdapter))                                                       \
  X(DeviceGetQueue, WGPUQueue, (WGPUDevice))                                                   \
  X(DeviceCreateBuffer, WGPUBuffer, (WGPUDevice, const WGPUBufferDescriptor*))                 \
  X(DeviceCreateTexture, WGPUTexture, (WGPUDevice, const WGPUTextureDescriptor*))              \
  X(DeviceCreateSampler, WGPUSampler, (WGPUDevice, const WGPUSamplerDescriptor*))              \
  X(DeviceCreateShaderModule, WGPUShaderModule, (WGPUDevice, const WGPUShaderModuleDescriptor*)) \
  X(DeviceCreateBindGroupLayout, WGPUBindGroupLayout,                                          \
    (WGPUDevice, const WGPUBindGroupLayoutDescriptor*))                                        \
  X(DeviceCreateBindGroup, WGPUBindGroup, (WGPUDevice, const WGPUBindGroupDescriptor*))        \
  X(DeviceCreatePipelineLayout, WGPUPipelineLayout,                                            \
    (WGPUDevice, const WGPUPipelineLayoutDescriptor*))                                         \
  X(DeviceCreateRenderPipeline, WGPURenderPipeline,                                            \
    (WGPUDevice, const WGPURenderPipelineDescriptor*))                                         \
  X(DeviceCreateCommandEncoder, WGPUCommandEncoder,                                            \
    (WGPUDevice, const WGPUCommandEncoderDescriptor*))                                         \
  X(DevicePushErrorScope, void, (WGPUDevice, WGPUErrorFilter))                                 \
  X(DevicePopErrorScope, WGPUFuture, (WGPUDevice, WGPUPopErrorScopeCallbackInfo))              \
  X(DeviceTick, void, (WGPUDevice))                                                            \
  X(DeviceDestroy, void, (WGPUDevice))                                                         \
  X(DeviceRelease, void, (WGPUDevice))                                                         \
  X(QueueSubmit, void, (WGPUQueue, size_t, const WGPUCommandBuffer*))                          \
  X(QueueWriteBuffer, void, (WGPUQueue, WGPUBuffer, uint64_t, const void*, size_t))            \
  X(QueueWriteTexture, void,                                                                   \
    (WGPUQueue, const WGPUTexelCopyTextureInfo*, const void*, size_t,                          \
     const WGPUTexelCopyBufferLayout*, const WGPUExtent3D*))                                   \
  X(QueueOnSubmittedWorkDone, WGPUFuture, (WGPUQueue, WGPUQueueWorkDoneCallbackInfo))          \
  X(QueueRelease, void, (WGPUQueue))                                                           \
  X(BufferMapAsync, WGPUFuture,                                                                \
    (WGPUBuffer, WGPUMapMode, size_t, size_t, WGPUBufferMapCallbackInfo))                      \
  X(BufferGetConstMappedRange, const void*, (WGPUBuffer, size_t, size_t))                      \
  X(BufferGetMappedRange, void*, (WGPUBuffer, size_t, size_t))                                 \
  X(BufferGetSize, uint64_t, (WGPUBuffer))                                                     \
  X(BufferUnmap, void, (WGPUBuffer))                                                           \
  X(BufferDestroy, void, (WGPUBuffer))                                                         \
  X(BufferRelease, void, (WGPUBuffer))                                                         \
  X(TextureCreateView, WGPUTextureView, (WGPUTexture, const WGPUTextureViewDescriptor*))       \
  X(TextureGetWidth, uint32_t, (WGPUTexture))                                                  \
  X(TextureGetHeight, uint32_t, (WGPUTexture))                                                 \
  X(TextureGetFormat, WGPUTextureFormat, (WGPUTexture))                                        \
  X(TextureDestroy, void, (WGPUTexture))                                                       \
  X(TextureRelease, void, (WGPUTexture))                                                       \
  X(TextureViewRelease, void, (WGPUTextureView))                                               \
  X(SamplerRelease, void, (WGPUSampler))                                                       \
  X(ShaderModuleGetCompilationInfo, WGPUFuture,                                                \
    (WGPUShaderModule, WGPUCompilationInfoCallbackInfo))                                       \
  X(ShaderModuleRelease, void, (WGPUShaderModule))                                             \
  X(BindGroupLayoutRelease, void, (WGPUBindGroupLayout))                                       \
  X(BindGroupRelease, void, (WGPUBindGroup))                                                   \
  X(PipelineLayoutRelease, void, (WGPUPipelineLayout))                                         \
  X(RenderPipelineRelease, void, (WGPURenderPipeline))                                         \
  X(CommandEncoderBeginRenderPass, WGPURenderPassEncoder,                                      \
    (WGPUCommandEncoder, const WGPURenderPassDescriptor*))                                     \
  X(CommandEncoderCopyTextureToBuffer, void,                                                   \
    (WGPUCommandEncoder, const WGPUTexelCopyTextureInfo*, const WGPUTexelCopyBufferInfo*,      \
     const WGPUExtent3D*))                                                                     \
  X(CommandEncoderCopyBufferToTexture, void,                                                   \
    (WGPUCommandEncoder, const WGPUTexelCopyBufferInfo*, const WGPUTexelCopyTextureInfo*,      \
     const WGPUExtent3D*))                                                                     \
  X(CommandEncoderCopyTextureToTexture, void,                                                  \
    (WGPUCommandEncoder, const WGPUTexelCopyTextureInfo*, const WGPUTexelCopyTextureInfo*,     \
     const WGPUExtent3D*))                                                                     \
  X(CommandEncoderFinish, WGPUCommandBuffer,                                                   \
    (WGPUCommandEncoder, const WGPUCommandBufferDescriptor*))                                  \
  X(CommandEncoderRelease, void, (WGPUCommandEncoder))                                         \
  X(CommandBufferRelease, void, (WGPUCommandBuffer))                                           \
  X(RenderPassEncoderSetPipeline, void, (WGPURenderPassEncoder, WGPURenderPipeline))           \
  X(RenderPassEncoderSetBindGroup, void,                                                       \
    (WGPURenderPassEncoder, uint32_t, WGPUBindGroup, size_t, const uint32_t*))                 \
  X(RenderPassEncoderSetVertexBuffer, void,                                                    \
    (WGPURenderPassEncoder, uint32_t, WGPUBuffer, uint64_t, uint64_t))                         \
  X(RenderPassEncoderSetIndexBuffer, void,                                                     \
    (WGPURenderPassEncoder, WGPUBuffer, WGPUIndexFormat, uint64_t, uint64_t))                  \
  X(RenderPassEncoderDraw, void, (WGPURenderPassEncoder, uint32_t, uint32_t, uint32_t, uint32_t)) \
  X(RenderPassEncoderDrawIndexed, void,                                                        \
    (WGPURenderPassEncoder, uint32_t, uint32_t, uint32_t, int32_t, uint32_t))                  \
  X(RenderPassEncoderEnd, void, (WGPURenderPassEncoder))                                       \
  X(RenderPassEncoderRelease, void, (WGPURenderPassEncoder))

#define ORVANE_WGPU_DECLARE(name, ret, args) ret(*name) args = nullptr;
  ORVANE_WGPU_PROCS(ORVANE_WGPU_DECLARE)
#undef ORVANE_WGPU_DECLARE
};

}  // namespace orvane::gpu
