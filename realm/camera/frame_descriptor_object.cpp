/*
 * Turns a stored frame description into the object that scripts read. Each property is set once as
 * read-only, with 64-bit identities as BigInts and 32-bit sizes as Numbers. Optional colour and
 * chroma facts appear only when the frame carries them, so scripts can tell an unknown value from
 * a known one.
 */
#include "realm/camera/frame_descriptor_object.h"

#include "js/Error.h"
#include "js/Value.h"

namespace tarvo::realm::camera {
namespace {

void fixed(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  js::setProperty(ctx, object, name, value, kFixed);
}

}  // namespace

// Identities use the full 64 bits, and a Number is exact only up to 2^53: 9007199254740993 would
// come back as 9007199254740992 and no longer match its frame. Throws if the engine cannot create
// the value.
JSValueRef makeBigInt(JSContextRef ctx, uint64_t value) {
  JSValueRef exception = nullptr;
  JSValueRef bigint = JSBigIntCreateWithUInt64(ctx, value, &exception);
  js::throwIfException(ctx, exception);
  return bigint;
}

JSObjectRef makeFrameDescriptorObject(JSContextRef ctx, uint64_t token, const CameraFrameDescription& description,
                                      JSClassRef scriptClass, void* privateData) {
  // Without a class there is nowhere to keep privateData, so it is ignored.
  JSObjectRef object = scriptClass ? JSObjectMake(ctx, scriptClass, privateData) : JSObjectMake(ctx, nullptr, nullptr);
  const auto number = [&](const char* name, uint32_t value) {
    fixed(ctx, object, name, JSValueMakeNumber(ctx, value));
  };
  const auto text = [&](const char* name, const std::string& value) {
    fixed(ctx, object, name, js::makeString(ctx, value));
  };
  text("storageKind", "native-mac");
  fixed(ctx, object, "token", makeBigInt(ctx, token));
  fixed(ctx, object, "allocationGeneration", makeBigInt(ctx, description.allocationGeneration));
  fixed(ctx, object, "guestGeneration", makeBigInt(ctx, description.guestGeneration));
  fixed(ctx, object, "producerGeneration", makeBigInt(ctx, description.producerGeneration));
  number("width", description.width);
  number("height", description.height);
  number("codedWidth", description.codedWidth);
  number("codedHeight", description.codedHeight);
  number("visibleX", description.visibleX);
  number("visibleY", description.visibleY);
  number("nativePixelFormat", description.nativePixelFormat);
  number("allocationByteLength", description.allocationByteLength);
  number("bitDepth", description.bitDepth);
  number("storageBits", description.storageBits);
  number("sampleShift", description.sampleShift);
  text("source", description.source);
  text("format", description.format);
  text("planeConfiguration", description.planeConfiguration);
  text("channels", description.channels);
  text("subsampling", description.subsampling);
  text("alpha", description.alpha);
  // These three texts are the same for every frame and do not come from the description.
  text("origin", "top-left");
  text("storage", "unsigned-integer");
  text("byteOrder", "little-endian");

  // The object is always present, though it may be empty. The tests below ask whether a value
  // exists, not what it is, so a known `fullRange` of false is still written as false.
  JSObjectRef colorSpace = JSObjectMake(ctx, nullptr, nullptr);
  if (description.primaries) fixed(ctx, colorSpace, "primaries", js::makeString(ctx, *description.primaries));
  if (description.transfer) fixed(ctx, colorSpace, "transfer", js::makeString(ctx, *description.transfer));
  if (description.matrix) fixed(ctx, colorSpace, "matrix", js::makeString(ctx, *description.matrix));
  if (description.fullRange) fixed(ctx, colorSpace, "fullRange", JSValueMakeBoolean(ctx, *description.fullRange));
  fixed(ctx, object, "colorSpace", colorSpace);

  // A description may have no storage, in which case gamma and chroma location are both left out.
  const TarvoCameraStorage* storage = description.storage.get();
  if (storage && storage->gammaLevel) fixed(ctx, object, "gammaLevel", JSValueMakeNumber(ctx, *storage->gammaLevel));
  // Unlike colorSpace, this object is made only when at least one field is known, so scripts must
  // expect `chromaLocation` to be undefined.
  if (storage && (storage->chromaLocationTopField || storage->chromaLocationBottomField)) {
    JSObjectRef chroma = JSObjectMake(ctx, nullptr, nullptr);
    if (storage->chromaLocationTopField)
      fixed(ctx, chroma, "topField", js::makeString(ctx, *storage->chromaLocationTopField));
    if (storage->chromaLocationBottomField)
      fixed(ctx, chroma, "bottomField", js::makeString(ctx, *storage->chromaLocationBottomField));
    fixed(ctx, object, "chromaLocation", chroma);
  }
  return object;
}

}  // namespace tarvo::realm::camera
