// Conversions between script values and bytes that cross realm threads.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvo::realm {

// The ordered, independent copies of a posted message's transfer list.
using TransferBuffers = std::vector<std::vector<uint8_t>>;

// String(value) as UTF-8 without a terminator; empty when the conversion throws.
std::string utf8OfValue(JSContextRef ctx, JSValueRef value);

// All bytes of an ArrayBuffer, or the viewed bytes of a typed array from its byte offset;
// empty for any other value. Valid until script detaches or drops the buffer.
std::span<uint8_t> bytesOfBufferValue(JSContextRef ctx, JSValueRef value);

// One copy per element of an array (non-buffers give empty copies); empty for non-arrays. An
// array longer than any real transfer list throws a RangeError (js::Error) instead.
TransferBuffers copyTransferBuffers(JSContextRef ctx, JSValueRef value);

// A script array of ArrayBuffers, each over its own byte string without a further copy;
// every byte string is released when the engine frees its ArrayBuffer.
JSObjectRef makeTransferArray(JSContextRef ctx, TransferBuffers buffers);

// A new Uint8Array over a fresh copy of the bytes, freed with the array (a copy of length 0
// still allocates one byte).
JSObjectRef makeByteResult(JSContextRef ctx, std::span<const uint8_t> bytes);

}  // namespace tarvo::realm
