// Stitchable (visible) function libraries: one plain WGSL function per library function,
// scalarised lane by lane, with half precision carried in f32 and rounded after every step.
#include <cstring>
#include <map>
#include <optional>

#include "debug_form.h"
#include "decode_module.h"
#include "lower/sample_call.h"
#include "lower/shader_finish.h"
#include "lowering.h"
#include "stitch/stitch_lowering.h"
#include "stitch/stitch_types.h"

namespace metalair {
namespace {

namespace w = wgsl;

using Lane = std::optional<w::ExprHandle>;  // none: an undefined lane

// Holds one f32 expression per element, with as many lanes as type.width. When type.bits is 16,
// each defined lane already holds a value that fits half precision, and every lowering step has to
// keep it so.
struct LaneValue {
  std::vector<Lane> lanes;
  StitchType type;
};

// Copies the bit pattern rather than converting the number, so the sign of -0.0 survives.
w::Expression f32_literal(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return w::expr::Literal{w::Scalar::F32, bits};
}

// Exact value of an IEEE half (finite) as f32.
float half_to_float(std::uint16_t half) {
  // Moves the sign from bit 15 to bit 31.
  const std::uint32_t sign = std::uint32_t(half >> 15) << 31;
  const std::uint32_t exponent = (half >> 10) & 31;
  std::uint32_t mantissa = half & 1023;
  std::uint32_t bits;
  // Exponent zero marks either a signed zero or a subnormal, which has no implicit leading one and
  // must be normalised for f32.
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      int shift = 0;
      // Shifts until the leading one reaches bit 10 and lowers the exponent to match. The smallest
      // half, 0x0001, takes 10 shifts, giving exponent 127 - 15 - 10 + 1 = 103 and so 2^-24.
      while (!(mantissa & 1024)) {
        mantissa <<= 1;
        ++shift;
      }
      bits = sign | (std::uint32_t(127 - 15 - shift + 1) << 23) | ((mantissa & 1023) << 13);
    }
  } else {
    // Changes the exponent bias from 15 to 127 and widens the mantissa from 10 to 23 bits, hence
    // the shift by 13. For 0x3C00 the exponent 15 becomes 127, which is 1.0.
    bits = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
  }
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// Accepts half and float patterns and gives both as a float. Bits above the type's width are
// refused, so 0x13C00 is no valid half.
AirOutcome<float> stitch_float_constant(const std::vector<AirType>& types, TypeId type, std::uint64_t bits) {
  const auto* f = type < types.size() ? std::get_if<air_type::Float>(&types[type]) : nullptr;
  if (!f || (f->bits != 16 && f->bits != 32) || (bits >> f->bits) != 0) {
    return air_error("AIR floating constant type is unsupported");
  }
  if (f->bits == 16) {
    // Exponent 31 means infinity or NaN, which half_to_float would turn into an ordinary large
    // number.
    if (((bits >> 10) & 31) == 31) return air_error("AIR non-finite half constants are unsupported");
    return half_to_float(std::uint16_t(bits));
  }
  if ((bits & 0x7F800000u) == 0x7F800000u) return air_error("AIR non-finite float constants are unsupported");
  float out;
  const auto raw = std::uint32_t(bits);
  std::memcpy(&out, &raw, sizeof out);
  return out;
}

// Lowers one function and serves for a single run, because run moves the finished function out. It
// keeps references to both modules, so they must outlive it.
class FunctionLowering {
 public:
  FunctionLowering(const AirModule& air, w::Module& module) : air_(air), module_(module) {
    // Registers the f32 types of width 1 to 4 up front; the type for a width is found at width -
    // 1.
    for (std::uint32_t width = 1; width <= 4; ++width) {
      types_[width - 1] = module_.add_type(width == 1 ? w::Type(w::type::ScalarType{w::Scalar::F32})
                                                      : w::Type(w::type::VectorType{w::Scalar::F32, width}));
    }
  }

  // The order matters: the return type is needed by the return instruction, and arguments must be
  // in the table before instructions use them. Instructions are lowered in sequence, so each finds
  // the results of earlier ones.
  AirOutcome<w::Function> run() {
    auto ret = stitch_type_of(air_.types, air_.ret);
    if (!ret.ok()) return ret.take_error();
    ret_ = ret.value();
    fn_.name = air_.name;
    fn_.result = w::FunctionResult{types_[ret_.width - 1], std::nullopt};
    // Operands name a value id, while instructions are stored by index. This map leads from an
    // instruction's index to the id under which its result must be filed.
    std::map<std::uint32_t, ValueId> inst_values;
    for (std::size_t id = 0; id < air_.values.size(); ++id) {
      if (const auto* inst = std::get_if<air_value::Inst>(&air_.values[id])) inst_values[inst->index] = ValueId(id);
    }
    for (std::size_t id = 0; id < air_.values.size(); ++id) {
      const auto* arg = std::get_if<air_value::Arg>(&air_.values[id]);
      if (!arg) continue;
      if (auto failure = lower_argument(ValueId(id), arg->index)) return *failure;
    }
    for (std::size_t n = 0; n < air_.insts.size(); ++n) {
      auto lowered = lower_instruction(air_.insts[n]);
      if (!lowered.ok()) return lowered.take_error();
      // A return produces no value, so there is nothing to file.
      if (!lowered.value()) continue;
      auto slot = inst_values.find(std::uint32_t(n));
      if (slot == inst_values.end()) return air_error("AIR instruction has no value");
      table_[slot->second] = std::move(*lowered.value());
    }
    return std::move(fn_);
  }

 private:
  using Step = AirOutcome<std::optional<LaneValue>>;
  static Step none() { return std::optional<LaneValue>(); }
  static Step result(LaneValue value) { return std::optional<LaneValue>(std::move(value)); }

  // Declares one WGSL argument and splits it into lanes. Returns an error, or nothing on success.
  std::optional<AirError> lower_argument(ValueId id, std::uint32_t k) {
    if (k >= air_.params.size()) return air_error("AIR value reference is out of range");
    auto type = stitch_type_of(air_.types, air_.params[k]);
    if (!type.ok()) return type.take_error();
    if (k >= air_.args.size()) {
      return air_error(format_message("AIR visible parameter {} has no metadata", {std::to_string(k)}));
    }
    // Taken before the argument is added, so it is the position the new argument will have.
    const auto index = std::uint32_t(fn_.arguments.size());
    fn_.arguments.push_back(w::FunctionArgument{air_.args[k].name, types_[type.value().width - 1], std::nullopt});
    const w::ExprHandle ref = fn_.append(w::expr::ArgumentRef{index});
    LaneValue value{{}, type.value()};
    for (std::uint32_t lane = 0; lane < type.value().width; ++lane) {
      // A scalar argument is its own lane; only vectors need an access for each element.
      w::ExprHandle handle = type.value().width == 1 ? ref : emit_expression(fn_, w::expr::AccessIndex{ref, lane});
      // A half argument is declared as f32, so the caller may pass a value that half cannot hold.
      // Rounding here makes the lane keep the rule for 16-bit values from the start.
      if (type.value().bits == 16) handle = round_to_half(handle);
      value.lanes.push_back(handle);
    }
    table_[id] = std::move(value);
    return std::nullopt;
  }

  // Rounds an f32 lane to the nearest half-precision value by a round trip through the packing.
  w::ExprHandle round_to_half(w::ExprHandle x) {
    // The packing works on a pair, so zero fills the second place and only element 0 is read back.
    const w::ExprHandle zero = fn_.append(f32_literal(0.0f));
    const w::ExprHandle pair = emit_expression(fn_, w::expr::Compose{types_[1], {x, zero}});
    const w::ExprHandle packed = emit_expression(fn_, w::expr::Math{w::MathFunction::Pack2x16Float, {pair}});
    const w::ExprHandle unpacked = emit_expression(fn_, w::expr::Math{w::MathFunction::Unpack2x16Float, {packed}});
    return emit_expression(fn_, w::expr::AccessIndex{unpacked, 0});
  }

  // Gives nothing as soon as one lane is undefined. Casts, arithmetic and returns go through this
  // check; extract, insert and shuffle do not, so they can carry undefined lanes along.
  static std::optional<std::vector<w::ExprHandle>> defined(const LaneValue& value) {
    std::vector<w::ExprHandle> out;
    for (const Lane& lane : value.lanes) {
      if (!lane) return std::nullopt;
      out.push_back(*lane);
    }
    return out;
  }

  // Finds a value already lowered, or builds a constant and files it for later uses. An
  // instruction result that is not in the table yet is no constant and ends as unsupported.
  AirOutcome<LaneValue> lower_operand(ValueId id, int depth) {
    if (auto found = table_.find(id); found != table_.end()) return found->second;
    if (depth > 16) return air_error("AIR constant nesting is unsupported");
    if (id >= air_.values.size()) return air_error("AIR value reference is out of range");
    const AirValue& value = air_.values[id];
    const auto unsupported = [&] {
      return air_error(format_message("AIR stitchable operand {} is unsupported", {debug_form(value)}));
    };
    const bool constant =
        std::holds_alternative<air_value::Float>(value) || std::holds_alternative<air_value::Undefined>(value) ||
        std::holds_alternative<air_value::Zero>(value) || std::holds_alternative<air_value::Aggregate>(value) ||
        std::holds_alternative<air_value::Data>(value);
    if (!constant) return unsupported();
    // The visit has to give a type id for every alternative, so those without a ty field fall back
    // to 0.
    const TypeId ty = std::visit(
        [](const auto& v) -> TypeId {
          if constexpr (requires { v.ty; }) return v.ty;
          else return 0;
        },
        value);
    auto type = stitch_type_of(air_.types, ty);
    if (!type.ok()) return type.take_error();
    LaneValue out{{}, type.value()};
    const std::uint32_t width = type.value().width;
    if (const auto* f = std::get_if<air_value::Float>(&value)) {
      auto constant_value = stitch_float_constant(air_.types, f->ty, f->bits);
      if (!constant_value.ok()) return constant_value.take_error();
      out.lanes.push_back(fn_.append(f32_literal(constant_value.value())));
    } else if (std::holds_alternative<air_value::Undefined>(value)) {
      out.lanes.assign(width, std::nullopt);
    } else if (std::holds_alternative<air_value::Zero>(value)) {
      // All lanes share one zero literal, since nothing changes an expression once it exists.
      out.lanes.assign(width, fn_.append(f32_literal(0.0f)));
    } else if (const auto* aggregate = std::get_if<air_value::Aggregate>(&value)) {
      // A struct or scalar type fails here: only vector aggregates can be held as lanes.
      const auto* vector = std::get_if<air_type::Vector>(&air_.types[ty]);
      if (!vector || aggregate->elements.size() != width) return air_error("AIR vector constant width is malformed");
      for (ValueId element : aggregate->elements) {
        auto lowered = lower_operand(element, depth + 1);
        if (!lowered.ok()) return lowered.take_error();
        // Each element must be a scalar of the vector's own precision. Its single lane is copied
        // as it is, even when undefined.
        if (lowered.value().type.width != 1 || lowered.value().type.bits != type.value().bits) {
          return air_error("AIR vector constant element type is malformed");
        }
        out.lanes.push_back(lowered.value().lanes[0]);
      }
    } else {
      // The last constant kind left, so the plain get cannot fail. Its elements are raw bit
      // patterns.
      const auto& data = std::get<air_value::Data>(value);
      const auto* vector = std::get_if<air_type::Vector>(&air_.types[ty]);
      if (!vector || data.elements.size() != width) return air_error("AIR vector data constant width is malformed");
      for (std::uint64_t raw : data.elements) {
        // Decoded by the element type of the vector: 0x3C00 is 1.0 in a half vector.
        auto constant_value = stitch_float_constant(air_.types, vector->element, raw);
        if (!constant_value.ok()) return constant_value.take_error();
        out.lanes.push_back(fn_.append(f32_literal(constant_value.value())));
      }
    }
    // Later uses of the same constant then share its expressions instead of appending new
    // literals.
    table_[id] = out;
    return out;
  }

  // Sends each instruction to its lower overload. The six kinds listed are the whole supported
  // set, with no branch among them, so a body is one straight run of statements.
  Step lower_instruction(const AirInst& inst) {
    if (const auto* cast = std::get_if<air_inst::Cast>(&inst)) return lower(*cast);
    if (const auto* binary = std::get_if<air_inst::Binary>(&inst)) return lower(*binary);
    if (const auto* extract = std::get_if<air_inst::Extract>(&inst)) return lower(*extract);
    if (const auto* insert = std::get_if<air_inst::Insert>(&inst)) return lower(*insert);
    if (const auto* shuffle = std::get_if<air_inst::Shuffle>(&inst)) return lower(*shuffle);
    if (const auto* ret = std::get_if<air_inst::Return>(&inst)) return lower(*ret);
    return air_error(format_message("AIR stitchable instruction {} is unsupported", {debug_form(inst)}));
  }

  // Only two conversions pass: opcode 8 from half to float and opcode 7 from float to half, both
  // with an unchanged width.
  Step lower(const air_inst::Cast& cast) {
    const auto unsupported =
        air_error(format_message("AIR stitchable cast opcode {} is unsupported", {std::to_string(cast.opcode)}));
    if (cast.opcode != 7 && cast.opcode != 8) return unsupported;
    auto operand = lower_operand(cast.op, 0);
    if (!operand.ok()) return operand.take_error();
    auto target = stitch_type_of(air_.types, cast.to);
    if (!target.ok()) return target.take_error();
    const StitchType from = operand.value().type, to = target.value();
    const bool widening = cast.opcode == 8 && from.bits == 16 && to.bits == 32;
    const bool narrowing = cast.opcode == 7 && from.bits == 32 && to.bits == 16;
    if (from.width != to.width || (!widening && !narrowing)) return unsupported;
    auto lanes = defined(operand.value());
    if (!lanes) return air_error("AIR poison or undef lane is consumed");
    LaneValue out{{}, to};
    // Widening adds no expression, because a half is already carried as the f32 of the same value.
    // Narrowing has to round.
    for (w::ExprHandle lane : *lanes) out.lanes.push_back(narrowing ? round_to_half(lane) : lane);
    return result(std::move(out));
  }

  // Works lane by lane on two operands of the same precision and width. Opcodes 0, 1, 2 and 4 are
  // supported.
  Step lower(const air_inst::Binary& binary) {
    auto left = lower_operand(binary.lhs, 0);
    if (!left.ok()) return left.take_error();
    auto right = lower_operand(binary.rhs, 0);
    if (!right.ok()) return right.take_error();
    const StitchType type = left.value().type;
    if (type.bits != right.value().type.bits || type.width != right.value().type.width) {
      return air_error("AIR floating binary operand types differ");
    }
    std::optional<w::BinaryOp> op;
    switch (binary.opcode) {
      case 0: op = w::BinaryOp::Add; break;
      case 1: op = w::BinaryOp::Subtract; break;
      case 2: op = w::BinaryOp::Multiply; break;
      case 4: op = w::BinaryOp::Divide; break;
      default:
        return air_error(
            format_message("AIR floating binary opcode {} is unsupported", {std::to_string(binary.opcode)}));
    }
    auto l = defined(left.value());
    auto r = defined(right.value());
    // An undefined lane in either operand refuses the whole operation, even if the other lanes are
    // defined.
    if (!l || !r) return air_error("AIR poison or undef lane is consumed");
    LaneValue out{{}, type};
    for (std::uint32_t i = 0; i < type.width; ++i) {
      w::ExprHandle lane = emit_expression(fn_, w::expr::Binary{*op, (*l)[i], (*r)[i]});
      // The f32 result can be finer than half allows. Dividing 1.0 by 3.0 gives about 0.33333334,
      // which rounds to 0.33325195.
      if (type.bits == 16) lane = round_to_half(lane);
      out.lanes.push_back(lane);
    }
    return result(std::move(out));
  }

  // Adds no WGSL expression: the chosen lane is passed on under a scalar type. An undefined lane
  // may come out and is refused only where it is consumed.
  Step lower(const air_inst::Extract& extract) {
    auto vector = lower_operand(extract.vector, 0);
    if (!vector.ok()) return vector.take_error();
    if (vector.value().type.width < 2) return air_error("AIR extractelement requires a vector");
    auto index = constant_vector_index(air_, extract.index, vector.value().type.width);
    if (!index.ok()) return index.take_error();
    return result(LaneValue{{vector.value().lanes[index.value()]}, StitchType{vector.value().type.bits, 1}});
  }

  // Replaces one lane in a copy, so the source vector keeps its own lanes for other uses. Starting
  // from an undefined vector, a chain of inserts fills it lane by lane.
  Step lower(const air_inst::Insert& insert) {
    auto vector = lower_operand(insert.vector, 0);
    if (!vector.ok()) return vector.take_error();
    auto element = lower_operand(insert.element, 0);
    if (!element.ok()) return element.take_error();
    if (vector.value().type.width < 2 || element.value().type.width != 1 ||
        element.value().type.bits != vector.value().type.bits) {
      return air_error("AIR insertelement types differ");
    }
    auto index = constant_vector_index(air_, insert.index, vector.value().type.width);
    if (!index.ok()) return index.take_error();
    LaneValue out = vector.value();
    out.lanes[index.value()] = element.value().lanes[0];
    return result(std::move(out));
  }

  // Only rearranges existing lanes. The result has the precision of the inputs but the width of
  // the mask, so two float4 values can give a float2.
  Step lower(const air_inst::Shuffle& shuffle) {
    auto left = lower_operand(shuffle.left, 0);
    if (!left.ok()) return left.take_error();
    auto right = lower_operand(shuffle.right, 0);
    if (!right.ok()) return right.take_error();
    const StitchType type = left.value().type;
    if (type.width < 2 || type.bits != right.value().type.bits || type.width != right.value().type.width) {
      return air_error("AIR shufflevector types differ");
    }
    auto mask = shuffle_mask(shuffle.mask, type.width);
    if (!mask.ok()) return mask.take_error();
    LaneValue out{{}, StitchType{type.bits, std::uint32_t(mask.value().size())}};
    for (std::uint32_t pick : mask.value()) {
      // Picks count through the left vector and then the right one. With width 4, pick 1 is left
      // lane 1 and pick 6 is right lane 2.
      out.lanes.push_back(pick < type.width ? left.value().lanes[pick] : right.value().lanes[pick - type.width]);
    }
    return result(std::move(out));
  }

  // Reads the mask straight from the module's values, because lower_operand handles floating
  // constants and a mask is made of integers. The width is that of one input vector, not of the
  // mask.
  AirOutcome<std::vector<std::uint32_t>> shuffle_mask(ValueId id, std::uint32_t width) {
    if (id >= air_.values.size()) return air_error("AIR shuffle mask must be a constant integer vector");
    const AirValue& value = air_.values[id];
    std::vector<std::uint32_t> picks;
    TypeId ty = 0;
    if (const auto* data = std::get_if<air_value::Data>(&value)) {
      for (std::uint64_t raw : data->elements) {
        if (raw > 0xFFFFFFFFull) return air_error("AIR shuffle mask overflows");
        picks.push_back(std::uint32_t(raw));
      }
      ty = data->ty;
    } else if (const auto* aggregate = std::get_if<air_value::Aggregate>(&value)) {
      for (ValueId element : aggregate->elements) {
        // The bound is left wide open here, as the range check against both inputs follows once
        // all picks are known.
        auto index = constant_vector_index(air_, element, 0xFFFFFFFFu);
        if (!index.ok()) return index.take_error();
        picks.push_back(index.value());
      }
      ty = aggregate->ty;
    } else {
      return air_error("AIR shuffle mask must be a constant integer vector");
    }
    const auto* vector = ty < air_.types.size() ? std::get_if<air_type::Vector>(&air_.types[ty]) : nullptr;
    const auto* element = vector && vector->element < air_.types.size()
                              ? std::get_if<air_type::Int>(&air_.types[vector->element])
                              : nullptr;
    // The mask must be a vector of two to four 32-bit integers, and its declared width must match
    // the picks read from it.
    if (!vector || vector->width < 2 || vector->width > 4 || vector->width != picks.size() || !element ||
        element->bits != 32) {
      return air_error("AIR shuffle mask type is unsupported");
    }
    for (std::uint32_t pick : picks) {
      // The two inputs together have 2 * width lanes, so for width 4 the picks run from 0 to 7.
      // This check keeps the lane lookup in the shuffle within bounds.
      if (pick >= 2 * width) return air_error("AIR shuffle mask is out of range");
    }
    return picks;
  }

  // The value must match the function's declared precision and width, and every lane must be
  // defined, because here the lanes leave the function.
  Step lower(const air_inst::Return& ret) {
    auto value = lower_operand(ret.value, 0);
    if (!value.ok()) return value.take_error();
    if (value.value().type.bits != ret_.bits || value.value().type.width != ret_.width) {
      return air_error("AIR return type does not match its function");
    }
    auto lanes = defined(value.value());
    if (!lanes) return air_error("AIR poison or undef lane is consumed");
    w::ExprHandle returned = (*lanes)[0];
    // A vector result is put together again from its lanes; a scalar is returned as it is.
    if (ret_.width > 1) returned = emit_expression(fn_, w::expr::Compose{types_[ret_.width - 1], *lanes});
    fn_.body.push_back(w::Statement{w::stmt::Return{returned}});
    return none();
  }

  const AirModule& air_;
  w::Module& module_;
  w::Function fn_;
  // Set at the start of run and compared with the value of each return.
  StitchType ret_;
  std::array<w::TypeHandle, 4> types_{};
  // Lowered arguments, instruction results and constants by value id.
  std::map<ValueId, LaneValue> table_;
};

}  // namespace

// Adds the f32 types to the shader module but not the function itself, which the caller must
// append.
AirOutcome<w::Function> lower_stitchable_function(const AirModule& module, w::Module& shader) {
  return FunctionLowering(module, shader).run();
}

// Lowers all functions of the library into one shader module and collects their metadata in the
// same order. The first function that fails, or is not visible, fails the whole library.
AirOutcome<AirTranslation> lower_stitchable_library(std::span<const std::uint8_t> library) {
  auto parsed = parse_metal_library(library);
  if (!parsed.ok()) return parsed.take_error();
  w::Module module;
  std::string entries;
  for (const AirLibraryEntry& entry : parsed.value()) {
    if (entry.type != std::uint8_t(AirFunctionType::Visible)) {
      return air_error(format_message("AIR function {} is not stitchable", {entry.name}));
    }
    auto decoded = decode_air_module(entry.bitcode, entry.name, true, "air.visible");
    if (!decoded.ok()) return air_error(decoded.error().message);
    auto metadata = stitchable_function_metadata(decoded.value());
    if (!metadata.ok()) return metadata.take_error();
    // The comma goes before every entry but the first.
    entries += (entries.empty() ? "" : ",") + metadata.value();
    auto function = lower_stitchable_function(decoded.value(), module);
    if (!function.ok()) return function.take_error();
    module.functions.push_back(std::move(function.value()));
  }
  w::Capabilities capabilities;
  // Half values are carried in f32 here and rounded by the 16-bit pack and unpack functions.
  capabilities.float16_in_float32 = true;
  auto wgsl = finish_shader_module(module, capabilities, kInvalidWgslPrefix, kWgslOutputPrefix);
  if (!wgsl.ok()) return wgsl.take_error();
  // Stitchable functions are plain functions, so the three stage entries are null and the binding
  // list is empty.
  return AirTranslation{std::move(wgsl.value()),
                        "{\"version\":4,\"shader\":{\"vertexEntry\":null,\"fragmentEntry\":null,\"computeEntry\":null},"
                        "\"functions\":[" +
                            entries + "],\"bindings\":[]}"};
}

}  // namespace metalair
