// Reading the draw state a script passes with each drawing call in one call into script.
//
// Read member by member from native code, a state costs about a hundred engine calls (each
// member, each array entry, each conversion), which is most of a small drawing's time. A
// script function of the realm's own, made while it boots, walks the state instead, in the
// same order and with the same conversions, and writes what it found as numbers into memory
// this side reads directly (the call's path data too); only pattern objects come back as
// values. A state whose lists do not fit that memory, or a read made while another is under
// way (a getter that draws), is read member by member as before.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "realm/canvas/canvas_drawing.h"
#include "realm/canvas/draw_state.h"
#include "realm/canvas/text_drawing.h"

namespace tarvo::realm::canvas {

// What a path call reads of its arguments, in their order: the operation and fill rule as
// texts, the state (none for "clear"), then the path data.
struct PathCall {
  PathOperation operation = PathOperation::Fill;
  bool evenOdd = false;
  DrawState state;
  std::span<const double> path;  // valid until the next read
};

// What a clip call reads of its arguments: the fill rule as text, then the path data.
struct ClipCall {
  bool evenOdd = false;
  std::span<const double> path;  // valid until the next read
};

// The script arguments of c2dText, and what it reads of them: the mode as text, the state,
// then (unless the text's paint is a gradient, which the call refuses) maxWidth when it is a
// number, the text, the font, x and y.
struct TextArguments {
  JSValueRef mode, text, font, x, y, maxWidth, state;
};
struct TextCall {
  bool stroke = false;
  DrawState state;
  bool gradientRefused = false;
  std::optional<double> maxWidth;
  std::string text;
  CanvasFont font;
  double x = 0, y = 0;
};

class StateNumbers;

// The pattern objects a walk made from script found in the state's paints (none when null).
struct WalkedPatterns {
  JSValueRef fill = nullptr, stroke = nullptr;
};

// The script entries that walk a call's state themselves and then call the native function
// given for that call, which reads what they wrote with `walked` set.
struct CanvasEntries {
  JSObjectRef path, text, clip;
};

class DrawStateReader {
 public:
  // Made before any of the realm's scripts runs: the walker keeps the engine's own
  // Array.isArray, whatever scripts do to the global later.
  explicit DrawStateReader(JSContextRef ctx);
  DrawStateReader(const DrawStateReader&) = delete;
  DrawStateReader& operator=(const DrawStateReader&) = delete;

  // What drawStateOf answers for `value`; a script exception comes out as js::Error.
  DrawState read(JSContextRef ctx, JSValueRef value) const;
  // The same, and then in `path` what float64sOf answers for `pathValue`, read after the
  // state: a copy, valid until the next read.
  DrawState read(JSContextRef ctx, JSValueRef value, JSValueRef pathValue, std::span<const double>& path) const;
  // The arguments of c2dPath (operation, path data, fill rule, state) as it reads them. With
  // `walked`, the script entry has walked them already and this reads what it wrote.
  PathCall readPathCall(JSContextRef ctx, JSValueRef operation, JSValueRef pathValue, JSValueRef rule, JSValueRef value,
                        const WalkedPatterns* walked = nullptr) const;
  TextCall readTextCall(JSContextRef ctx, const TextArguments& arguments, const WalkedPatterns* walked = nullptr) const;
  // The arguments of c2dClip (path data, fill rule) as it reads them.
  ClipCall readClipCall(JSContextRef ctx, JSValueRef pathValue, JSValueRef rule,
                        const WalkedPatterns* walked = nullptr) const;

  // Script entries for c2dPath, c2dText and c2dClip: `whole` does a call all by itself (any
  // pixels, any moment), `walked` reads a walk the entry made for a canvas it was told of. An
  // entry passes `holder` to its `walked` function after the call's own arguments (fifth of
  // a path call's, eighth of a text call's, third of a clip call's), then the patterns found.
  CanvasEntries entries(JSContextRef ctx, const CanvasEntries& whole, const CanvasEntries& walked,
                        JSObjectRef holder) const;
  // Tells the entries of canvas pixels made by canvas2d: the array and its canvas, which the
  // registry keeps while the array lives.
  void remember(JSContextRef ctx, JSObjectRef pixels, CanvasSurface* canvas) const;
  // After an entry's walk: the canvas it drew for, and whether the walk read everything and
  // found no pattern (then a text or a copied path is read without the engine).
  CanvasSurface* walkedCanvas() const;
  bool walkedAlone() const;

 private:
  enum class Walk { Read, MemberByMember };
  enum class WalkCall { State = 0, Path = 1, Clip = 2, Text = 3 };  // the codes the walker knows them by
  // Calls the walker with the state, the path data, the call's code (put in the third of
  // `arguments`) and, for a path or clip call, its operation and rule; answers whether the walk read them or they are to be read member by
  // member. `rest`, when given, is left at the numbers after the state's.
  template <std::size_t Count>
  Walk walk(JSContextRef ctx, WalkCall call, const JSValueRef (&arguments)[Count], DrawState& state,
            std::span<const double>& path, StateNumbers* rest = nullptr) const;
  // What a walk wrote, read into `state` and `path` (and `rest`), with the patterns it found.
  Walk readWalk(JSContextRef ctx, WalkCall call, const WalkedPatterns& patterns, JSValueRef pathValue, DrawState& state,
                std::span<const double>& path, StateNumbers* rest) const;

  // The walker lives as long as the realm's engine (it is protected and never let go: the
  // engine frees it with the realm); the numbers it writes live as long as its array.
  JSObjectRef walker_ = nullptr, remember_ = nullptr, makeEntries_ = nullptr;
  // The walker's call codes, with and without the Float64Array flag, and undefined, made
  // once: small integers and undefined are immediate values, never collected, so a call need
  // not ask the engine to make them again.
  std::array<JSValueRef, 16> codes_{};
  JSValueRef undefined_ = nullptr;
  std::shared_ptr<std::vector<double>> numbers_, pathNumbers_;
  std::shared_ptr<std::vector<char16_t>> textUnits_;
  // The state the last walk's numbers read as, and a text call's text and family as converted
  // from the walker's copies (counted by the walker), so that a state or label drawn again is
  // not converted again. This realm's thread alone reads through the reader.
  mutable std::vector<double> lastStateNumbers_;
  mutable std::optional<DrawState> lastState_;
  struct Converted {
    double wordsCopy = -1, familyCopy = -1;
    std::string text, family;
  };
  mutable Converted converted_;
};

}  // namespace tarvo::realm::canvas
