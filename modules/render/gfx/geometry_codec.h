#pragma once

#include "byte_stream.h"
#include "matrix.h"
#include "path.h"
#include "rrect.h"

namespace tarvo::gfx {

// The flat form of geometry shared by display lists, serialised pictures and command
// buffers.
void writeRect(ByteWriter& w, const Rect& r);
Rect readRect(ByteReader& r);
void writeRRect(ByteWriter& w, const RRect& rr);
RRect readRRect(ByteReader& r);
void writeMatrix(ByteWriter& w, const Matrix& m);
Matrix readMatrix(ByteReader& r);
void writeM44(ByteWriter& w, const M44& m);
M44 readM44(ByteReader& r);
// Fill type, verb count, point count, verbs (one byte each, padded), points, then the count
// of cubics that stand for conics and for each its verb index and weight.
void writePath(ByteWriter& w, const Path& p);
// Fails the reader on unknown verbs, counts that disagree or streams too short.
Path readPath(ByteReader& r);

}  // namespace tarvo::gfx
