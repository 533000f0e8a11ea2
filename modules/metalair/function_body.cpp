/*
 * Decodes the bitcode block of one function into a list of instructions and a table of values.
 * Records are read in order, and the table grows as they are read: module values, then arguments,
 * then constants and instruction results as they appear. Since most operands are distances back
 * from the end of that table, a value added too often or left out would make later operands name
 * the wrong value. A render stage may have several basic blocks, marked by inserted labels, while
 * other shapes are held to one block that ends at its first return.
 */
#include "function_body.h"

#include <limits>

namespace metalair {
namespace {

// Record codes of a function block that the decoder handles; other codes are refused by
// unsupported_record.
enum Code : std::uint64_t {
  kDeclareBlocks = 1,
  kBinop = 2,
  kCast = 3,
  kExtractElt = 6,
  kInsertElt = 7,
  kShuffleVec = 8,
  kRet = 10,
  kBr = 11,
  kSwitch = 12,
  kPhi = 16,
  kLoad = 20,
  kExtractVal = 26,
  kInsertVal = 27,
  kDebugLocAgain = 33,
  kCall = 34,
  kDebugLoc = 35,
  kGep = 43,
  kStore = 44,
};

// The call flags that are accepted; call_inst refuses a record with any other bit set.
constexpr std::uint64_t kCallTail = 1u << 0;
constexpr std::uint64_t kCallExplicitType = 1u << 15;
constexpr std::uint64_t kCallFastMath = 1u << 17;

// Supplies a readable word for error messages only. Codes the decoder does handle are listed too,
// since a branch, switch or phi is refused outside a render stage.
std::string_view record_name(std::uint64_t code) {
  switch (code) {
    case 5: return "select";
    case 9:
    case 28: return "comparison";
    case 11: return "branch";
    case 12: return "switch";
    case 15: return "unreachable";
    case 16: return "phi";
    case 19: return "alloca";
    case 36: return "fence";
    case 37:
    case 46: return "compare-exchange";
    case 38:
    case 59: return "atomic read-modify-write";
    case 41:
    case 45: return "atomic access";
    case 56: return "unary operation";
    default: return "instruction";
  }
}

AirError unsupported_record(std::uint64_t code) {
  return air_error(format_message("AIR {} (code {}) is unsupported", {record_name(code), std::to_string(code)}));
}

// Holds the state of a single decode. run moves the finished body out, so an object serves for one
// function only.
class BodyDecoder {
 public:
  BodyDecoder(const std::vector<AirType>& types, BodyShape shape) : types_(types), shape_(shape) {}

  AirOutcome<FunctionBody> run(const BitElement& block, const std::vector<AirValue>& module_values,
                               std::size_t param_count) {
    body_.values.reserve(module_values.size() + param_count);
    body_.values.assign(module_values.begin(), module_values.end());
    // Arguments follow the module values: with 10 module values and 2 parameters they get ids 10
    // and 11, and the next value gets 12.
    for (std::size_t i = 0; i < param_count; ++i) body_.values.emplace_back(air_value::Arg{std::uint32_t(i)});

    for (const BitElement& element : block.elements) {
      if (auto e = element.is_block ? sub_block(element) : record(element)) return std::move(*e);
    }
    if (!returned_) return air_error("AIR function has no return");
    // at_block_start_ is true at the end only if the last instruction was a terminator. Together
    // with the count, this means that all declared blocks were opened and the last one was closed.
    if (render() && (started_blocks_ != declared_blocks_ || !at_block_start_)) {
      return air_error("AIR basic blocks are unterminated or missing");
    }
    return std::move(body_);
  }

 private:
  bool render() const { return shape_ == BodyShape::RenderStage; }

  AirStatus sub_block(const BitElement& block) {
    switch (block.id) {
      // Constants are appended to the same table and so take the next ids, which the distances in
      // later records count on.
      case 11: return decode_constants_block(block, types_, body_.values);
      case 14:
      case 15:
      case 16:
      case 18:
      case 22: return std::nullopt;
      default: return air_error(format_message("AIR function block {} is unsupported", {std::to_string(block.id)}));
    }
  }

  // A relative id counts back from the next value id.
  AirStatus relative(const BitElement& r, std::size_t i, ValueId& out) {
    std::uint32_t distance;
    if (auto e = operand_u32(r, i, distance)) return e;
    const std::uint64_t next = body_.values.size();
    // With 12 values so far, distance 1 names id 11 and distance 12 names id 0; 0 and 13 are
    // refused. The check also keeps the subtraction from wrapping.
    if (distance < 1 || distance > next) return air_error("AIR forward references are unsupported");
    out = ValueId(next - distance);
    return std::nullopt;
  }

  AirStatus relative_list(const BitElement& r, std::size_t from, std::vector<ValueId>& out) {
    for (std::size_t i = from; i < r.ops.size(); ++i) {
      ValueId v;
      if (auto e = relative(r, i, v)) return e;
      out.push_back(v);
    }
    return std::nullopt;
  }

  // Phi operands are signed distances and may name values defined later.
  AirStatus phi_value(const BitElement& r, std::size_t i, ValueId& out) {
    std::uint64_t raw;
    if (auto e = operand_u64(r, i, raw)) return e;
    std::int64_t id;
    // With 20 values so far, a distance of -3 gives id 23, a value that does not exist yet. The id
    // is therefore checked only for its range here, not against the table.
    if (__builtin_sub_overflow(std::int64_t(body_.values.size()), sign_decode(raw), &id)) {
      return air_error("AIR phi index overflows");
    }
    if (id < 0 || id > std::int64_t(std::numeric_limits<std::uint32_t>::max())) {
      return air_error("AIR phi index is out of range");
    }
    out = ValueId(id);
    return std::nullopt;
  }

  AirStatus record(const BitElement& r) {
    // Outside a render stage nothing but debug locations may follow the return, so a second return
    // is refused as well. In a render stage several blocks may return.
    if (!render() && returned_) {
      if (r.id == kDebugLoc || r.id == kDebugLocAgain) return std::nullopt;
      return air_error("AIR control flow is unsupported");
    }
    switch (r.id) {
      case kDeclareBlocks: {
        std::uint32_t count;
        if (auto e = operand_u32(r, 0, count)) return e;
        // A count of 0 is refused for all shapes. Outside a render stage the count must be 1.
        if (count < 1 || count > kMaxRenderBlocks || (!render() && count != 1)) {
          return air_error("AIR control flow is unsupported");
        }
        // In a render stage this record must come before the first instruction: the count starts
        // at 0, and append refuses to open a block beyond it.
        declared_blocks_ = count;
        return std::nullopt;
      }
      case kDebugLoc:
      case kDebugLocAgain: return std::nullopt;
      default: {
        // Only a placeholder, replaced by instruction before append sees it.
        AirInst inst = air_inst::Ret{};
        if (auto e = instruction(r, inst)) return e;
        return append(std::move(inst));
      }
    }
  }

  // Translates one record without touching the value table; append does that afterwards, so an
  // instruction's own result is not yet counted when its operands are resolved. Value operands are
  // mostly relative, while types, opcodes and block numbers are taken as written.
  AirStatus instruction(const BitElement& r, AirInst& out) {
    using namespace air_inst;
    switch (r.id) {
      case kBinop: {
        Binary i{};
        if (auto e = relative(r, 0, i.lhs)) return e;
        if (auto e = relative(r, 1, i.rhs)) return e;
        if (auto e = operand_u64(r, 2, i.opcode)) return e;
        out = i;
        return std::nullopt;
      }
      case kCast: {
        Cast i{};
        if (auto e = relative(r, 0, i.op)) return e;
        // The target type is a plain index, not a distance like the operand before it.
        if (auto e = operand_u32(r, 1, i.to)) return e;
        if (auto e = operand_u64(r, 2, i.opcode)) return e;
        out = i;
        return std::nullopt;
      }
      case kExtractElt: {
        Extract i{};
        if (auto e = relative(r, 0, i.vector)) return e;
        if (auto e = relative(r, 1, i.index)) return e;
        out = i;
        return std::nullopt;
      }
      case kInsertElt: {
        Insert i{};
        if (auto e = relative(r, 0, i.vector)) return e;
        if (auto e = relative(r, 1, i.element)) return e;
        if (auto e = relative(r, 2, i.index)) return e;
        out = i;
        return std::nullopt;
      }
      case kShuffleVec: {
        Shuffle i{};
        if (auto e = relative(r, 0, i.left)) return e;
        if (auto e = relative(r, 1, i.right)) return e;
        if (auto e = relative(r, 2, i.mask)) return e;
        out = i;
        return std::nullopt;
      }
      case kRet: {
        if (r.ops.size() >= 2) return air_error("AIR return record is unsupported");
        // A return without operands stays Ret, one with a single operand becomes Return with that
        // value.
        if (r.ops.empty()) {
          out = Ret{};
        } else {
          Return i{};
          if (auto e = relative(r, 0, i.value)) return e;
          out = i;
        }
        returned_ = true;
        return std::nullopt;
      }
      case kBr: {
        // Only the form with a single target is accepted; a conditional branch carries more
        // operands and is refused.
        if (!render() || r.ops.size() != 1) return unsupported_record(r.id);
        Branch i{};
        if (auto e = operand_u32(r, 0, i.target)) return e;
        out = i;
        return std::nullopt;
      }
      case kSwitch: return switch_inst(r, out);
      case kPhi: return phi_inst(r, out);
      case kLoad: {
        Load i{};
        if (auto e = not_volatile(r)) return e;
        if (auto e = relative(r, 0, i.ptr)) return e;
        if (auto e = operand_u32(r, 1, i.ty)) return e;
        out = i;
        return std::nullopt;
      }
      case kStore: {
        Store i{};
        if (auto e = not_volatile(r)) return e;
        if (auto e = relative(r, 0, i.ptr)) return e;
        if (auto e = relative(r, 1, i.value)) return e;
        out = i;
        return std::nullopt;
      }
      case kExtractVal: {
        ExtractValue i{};
        if (auto e = relative(r, 0, i.aggregate)) return e;
        // The indices are literal member numbers, not distances to values.
        i.indices = operands_u32_list(r, 1);
        out = std::move(i);
        return std::nullopt;
      }
      case kInsertVal: {
        if (!render()) return unsupported_record(r.id);
        InsertValue i{};
        if (auto e = relative(r, 0, i.aggregate)) return e;
        if (auto e = relative(r, 1, i.value)) return e;
        i.indices = operands_u32_list(r, 2);
        out = std::move(i);
        return std::nullopt;
      }
      case kCall: return call_inst(r, out);
      case kGep: return gep_inst(r, out);
      default: return unsupported_record(r.id);
    }
  }

  AirStatus not_volatile(const BitElement& r) {
    std::uint64_t flag;
    // Loads and stores both keep the volatile flag in operand 3, which lets them share this check.
    if (auto e = operand_u64(r, 3, flag)) return e;
    if (flag != 0) return air_error("AIR volatile memory access is unsupported");
    return std::nullopt;
  }

  AirStatus call_inst(const BitElement& r, AirInst& out) {
    std::uint64_t flags;
    if (auto e = operand_u64(r, 1, flags)) return e;
    // The explicit type bit is mandatory because the function type is read from the record itself.
    if (!(flags & kCallExplicitType) || (flags & ~(kCallTail | kCallExplicitType | kCallFastMath)) != 0) {
      return air_error("AIR call flags or implicit function type are unsupported");
    }
    // Fast-math flags take up one extra operand before the type. Flags 32768 put the type at 2,
    // the callee at 3 and the arguments from 4; with bit 17 added (163840) each moves up by one.
    const std::size_t type_at = (flags & kCallFastMath) ? 3 : 2;
    air_inst::Call i{};
    if (auto e = operand_u32(r, type_at, i.ty)) return e;
    if (auto e = relative(r, type_at + 1, i.callee)) return e;
    if (auto e = relative_list(r, type_at + 2, i.args)) return e;
    out = std::move(i);
    return std::nullopt;
  }

  // The record is laid out as flags, element type, base and then indices; the base and the indices
  // are distances, the type is not.
  AirStatus gep_inst(const BitElement& r, AirInst& out) {
    std::uint64_t flags;
    if (auto e = operand_u64(r, 0, flags)) return e;
    if (flags > 1) return air_error("AIR pointer arithmetic flags are unsupported");
    air_inst::Gep i{};
    if (auto e = relative(r, 2, i.base)) return e;
    if (auto e = relative_list(r, 3, i.indices)) return e;
    if (auto e = operand_u32(r, 1, i.elem)) return e;
    out = std::move(i);
    return std::nullopt;
  }

  AirStatus switch_inst(const BitElement& r, AirInst& out) {
    // Three fixed operands plus pairs always make an odd count, so an even one means a broken
    // pair. Seven operands give two cases, read at 3 and 5.
    if (!render() || r.ops.size() < 3 || r.ops.size() % 2 == 0) return unsupported_record(r.id);
    air_inst::Switch i{};
    if (auto e = operand_u32(r, 0, i.ty)) return e;
    if (auto e = relative(r, 1, i.value)) return e;
    if (auto e = operand_u32(r, 2, i.default_block)) return e;
    for (std::size_t k = 3; k + 1 < r.ops.size(); k += 2) {
      std::pair<ValueId, BlockIndex> c;
      // Unlike the switched value above, the case value is stored as the absolute id found in the
      // record.
      if (auto e = operand_u32(r, k, c.first)) return e;
      if (auto e = operand_u32(r, k + 1, c.second)) return e;
      i.cases.push_back(c);
    }
    out = std::move(i);
    return std::nullopt;
  }

  AirStatus phi_inst(const BitElement& r, AirInst& out) {
    // One type plus at least one pair of value and block, so the count is odd and not below 3.
    if (!render() || r.ops.size() < 3 || r.ops.size() % 2 == 0) return unsupported_record(r.id);
    air_inst::Phi i{};
    if (auto e = operand_u32(r, 0, i.ty)) return e;
    for (std::size_t k = 1; k + 1 < r.ops.size(); k += 2) {
      std::pair<ValueId, BlockIndex> incoming;
      if (auto e = phi_value(r, k, incoming.first)) return e;
      if (auto e = operand_u32(r, k + 1, incoming.second)) return e;
      i.incoming.push_back(incoming);
    }
    out = std::move(i);
    return std::nullopt;
  }

  // The only place where instructions get value ids. In a render stage the first instruction of a
  // block is preceded by a Label, which takes a place in insts but no value id. If a stage opens
  // with a load, insts[0] is Label 0, insts[1] the load, and the new value refers to 1.
  AirStatus append(AirInst inst) {
    if (render() && at_block_start_) {
      if (started_blocks_ >= declared_blocks_) return air_error("AIR basic block count is malformed");
      body_.insts.emplace_back(air_inst::Label{started_blocks_++});
    }
    // Both questions are asked before the instruction is moved into the list.
    const bool terminator = is_terminator(inst);
    const bool yields = yields_value(inst, types_);
    body_.insts.push_back(std::move(inst));
    if (render()) at_block_start_ = terminator;
    // An instruction without a result must not get an entry, or all later distances would be off
    // by one.
    if (yields) body_.values.emplace_back(air_value::Inst{std::uint32_t(body_.insts.size() - 1)});
    return std::nullopt;
  }

  const std::vector<AirType>& types_;
  BodyShape shape_;
  FunctionBody body_;
  std::uint32_t declared_blocks_ = 0;
  std::uint32_t started_blocks_ = 0;
  // Starts as true so that the first instruction opens block 0. Outside a render stage it is
  // neither read nor changed.
  bool at_block_start_ = true;
  bool returned_ = false;
};

}  // namespace

AirOutcome<FunctionBody> decode_function_body(const BitElement& block, const std::vector<AirType>& types,
                                              const std::vector<AirValue>& module_values, std::size_t param_count,
                                              BodyShape shape) {
  // Builds a new decoder for each call, so no state passes from one function to the next.
  return BodyDecoder(types, shape).run(block, module_values, param_count);
}

}  // namespace metalair
