/*
 * Turns a stage function's instruction list into WGSL statements, keeping vectors as separate
 * scalar lanes until a return or a sample coordinate composes them. lower_render_body splits and
 * checks the blocks, then starts at block 0. A BlockLowering walks one block, and its branch and
 * switch steps call lower_render_function for the successors, so the recursion follows the control
 * flow. The value table and the path belong to one path each, while the function being built, the
 * slot table and the expansion budget in RenderFunctionState are shared by all paths.
 */
#include "render/render_body.h"

#include <algorithm>
#include <set>

#include "debug_form.h"
#include "lower/sample_call.h"
#include "render/render_reflection.h"

namespace metalair {
namespace {

namespace w = wgsl;

// Gives null both for an id past the type table and for a type of another kind, so one null test
// at the caller covers both cases.
template <class T>
const T* type_as(const std::vector<AirType>& types, TypeId id) {
  return id < types.size() ? std::get_if<T>(&types[id]) : nullptr;
}
bool is_int_of(const std::vector<AirType>& types, TypeId id, std::uint64_t bits) {
  const auto* i = type_as<air_type::Int>(types, id);
  return i && i->bits == bits;
}
bool is_f32(const std::vector<AirType>& types, TypeId id) {
  const auto* f = type_as<air_type::Float>(types, id);
  return f && f->bits == 32;
}
bool is_float_arithmetic_type(const std::vector<AirType>& types, TypeId id) {
  if (is_f32(types, id)) return true;
  const auto* v = type_as<air_type::Vector>(types, id);
  return v && v->width >= 2 && v->width <= 4 && is_f32(types, v->element);
}

// Appends the expression and an emit statement for it to the statement list being built.
w::ExprHandle emit(w::Function& function, w::Block& statements, w::Expression expression) {
  const w::ExprHandle handle = function.append(std::move(expression));
  // The range is half open: handle to handle + 1 covers just the expression appended above.
  statements.push_back(w::Statement{w::stmt::Emit{handle, handle + 1}});
  return handle;
}

RenderValue lanes_value(std::vector<RenderLane> lanes, TypeId ty) {
  return RenderValue{render_value::Lanes{std::move(lanes)}, ty};
}

// What one instruction gives: a value for its slot, or the end of its block.
struct Step {
  // Empty when the block has ended; run returns before it would store it.
  std::optional<RenderValue> value;
  bool terminated = false;
};
Step value_step(RenderValue value) { return Step{std::move(value), false}; }
Step end_step() { return Step{std::nullopt, true}; }

// The lowering of one block on one path; owns that path's value table and path.
class BlockLowering {
 public:
  // The path already contains this block, since lower_render_function adds it first. The
  // predecessor is empty for the entry block, where lower_render_body starts; branch and switch
  // steps pass their own block.
  BlockLowering(RenderFunctionState& state, std::uint32_t block, std::optional<std::uint32_t> predecessor,
                RenderValueTable values, std::vector<std::uint32_t> path)
      : state_(state),
        air_(state.module),
        fn_(state.function),
        block_(block),
        predecessor_(predecessor),
        values_(std::move(values)),
        path_(std::move(path)) {}

  // Stores each result under the value id that names the instruction, so that later instructions
  // can resolve it, and stops at the first step that ends the block. By then the statements of the
  // successors are already part of the returned block.
  AirOutcome<w::Block> run() {
    // The snapshot is what the phis of this block read: the values as the edge brought them in.
    snapshot_ = values_;
    for (std::uint32_t index : state_.blocks[block_]) {
      auto step = lower(air_.insts[index]);
      if (!step.ok()) return step.take_error();
      if (step.value().terminated) return std::move(statements_);
      const std::optional<ValueId> slot = state_.inst_slots[index];
      if (!slot) return air_error("AIR instruction has no result value");
      // The table grows on demand, as a slot may lie beyond the size the caller gave it.
      if (*slot >= values_.size()) values_.resize(*slot + 1);
      values_[*slot] = std::move(step.value().value);
    }
    // form_blocks lets a block through only if its last instruction is a branch, switch or return,
    // and those steps either end the walk or fail, so a checked block leaves the loop earlier.
    return air_error("AIR render block has no terminator");
  }

 private:
  // Reads values_ as it stands now, with the results of earlier instructions in this block; phi
  // bypasses this and reads snapshot_.
  AirOutcome<RenderValue> resolve(ValueId id) { return resolve_render_operand(air_, fn_, id, values_, 0); }
  w::ExprHandle emit_here(w::Expression expression) { return emit(fn_, statements_, std::move(expression)); }

  // Labels do not arrive here because form_blocks leaves them out of the blocks. A new instruction
  // kind needs a line here and, if it ends a block, a place among the terminators that form_blocks
  // accepts, with its successors listed there.
  AirOutcome<Step> lower(const AirInst& inst) {
    using namespace air_inst;
    if (const auto* i = std::get_if<Load>(&inst)) return load(*i);
    if (const auto* i = std::get_if<Binary>(&inst)) return binary(*i);
    if (const auto* i = std::get_if<Extract>(&inst)) return extract(*i);
    if (const auto* i = std::get_if<Insert>(&inst)) return insert(*i);
    if (const auto* i = std::get_if<Return>(&inst)) return return_value(*i);
    if (const auto* i = std::get_if<Call>(&inst)) return sample_call(*i);
    if (const auto* i = std::get_if<ExtractValue>(&inst)) return extract_value(*i);
    if (const auto* i = std::get_if<InsertValue>(&inst)) return insert_value(*i);
    if (const auto* i = std::get_if<Branch>(&inst)) return branch(*i);
    if (const auto* i = std::get_if<Switch>(&inst)) return switch_cases(*i);
    if (const auto* i = std::get_if<Phi>(&inst)) return phi(*i);
    return air_error(format_message("AIR render instruction {} is unsupported", {debug_form(inst)}));
  }

  // Accepts one shape: a whole float4 read through a pointer in address space 2 that resolves to a
  // uniform buffer. The loaded type must equal the pointee, so a partial or reinterpreted read is
  // refused.
  AirOutcome<Step> load(const air_inst::Load& load) {
    auto pointer = resolve(load.ptr);
    if (!pointer.ok()) return pointer.take_error();
    const auto* ptr = type_as<air_type::Ptr>(air_.types, pointer.value().ty);
    if (!ptr || ptr->space != 2) return air_error("AIR render load pointer is unsupported");
    if (load.ty != ptr->pointee || !is_float4_type(air_.types, load.ty))
      return air_error("AIR render load type differs");
    const auto* buffer = std::get_if<render_value::UniformBuffer>(&pointer.value().value);
    if (!buffer) return air_error("AIR render load requires a uniform buffer");
    // The reference to the global is appended without an Emit statement; the load and the
    // component accesses built on it each get one.
    const w::ExprHandle global = fn_.append(w::expr::GlobalRef{buffer->global});
    const w::ExprHandle loaded = emit_here(w::expr::Load{global});
    std::vector<RenderLane> lanes;
    for (std::uint32_t i = 0; i < 4; ++i) lanes.push_back(emit_here(w::expr::AccessIndex{loaded, i}));
    return value_step(lanes_value(std::move(lanes), load.ty));
  }

  // Works lane by lane: adding two float3 values gives three scalar Add expressions and a result
  // of three lanes. The operand types must be identical, so a scalar is not spread over a vector.
  AirOutcome<Step> binary(const air_inst::Binary& binary) {
    auto lhs = resolve(binary.lhs);
    if (!lhs.ok()) return lhs.take_error();
    auto rhs = resolve(binary.rhs);
    if (!rhs.ok()) return rhs.take_error();
    if (lhs.value().ty != rhs.value().ty) return air_error("AIR render arithmetic operand types differ");
    if (!is_float_arithmetic_type(air_.types, lhs.value().ty)) {
      return air_error("AIR render arithmetic requires float operands");
    }
    w::BinaryOp op;
    // LLVM bitcode shares these codes between integer and float arithmetic, so the type check
    // above is what makes 0 mean fadd. Code 3 is the unsigned division, which has no float form,
    // and therefore falls to the default.
    switch (binary.opcode) {  // LLVM fadd, fsub, fmul, fdiv
      case 0: op = w::BinaryOp::Add; break;
      case 1: op = w::BinaryOp::Subtract; break;
      case 2: op = w::BinaryOp::Multiply; break;
      case 4: op = w::BinaryOp::Divide; break;
      default:
        return air_error(format_message("AIR render binary opcode {} is unsupported", {std::to_string(binary.opcode)}));
    }
    auto left = render_operand_lanes(lhs.value());
    if (!left.ok()) return left.take_error();
    auto right = render_operand_lanes(rhs.value());
    if (!right.ok()) return right.take_error();
    if (left.value().size() != right.value().size()) return air_error("AIR render arithmetic widths differ");
    std::vector<RenderLane> lanes;
    for (std::size_t i = 0; i < left.value().size(); ++i) {
      lanes.push_back(emit_here(w::expr::Binary{op, left.value()[i], right.value()[i]}));
    }
    return value_step(lanes_value(std::move(lanes), lhs.value().ty));
  }

  // Emits no new operation, as the result reuses the handle of the picked lane. An undefined lane
  // matters only when it is the one picked: from a vector whose lane 0 is set and lane 1 is undef,
  // index 0 succeeds and index 1 is refused.
  AirOutcome<Step> extract(const air_inst::Extract& extract) {
    auto vector = resolve(extract.vector);
    if (!vector.ok()) return vector.take_error();
    const auto* type = type_as<air_type::Vector>(air_.types, vector.value().ty);
    if (!type) return air_error("AIR extractelement requires a vector");
    auto lane = render_lane_index(air_, extract.index, type->width);
    if (!lane.ok()) return lane.take_error();
    const auto* lanes = std::get_if<render_value::Lanes>(&vector.value().value);
    if (!lanes || lane.value() >= lanes->lanes.size()) return air_error("AIR extractelement operand is unsupported");
    const RenderLane picked = lanes->lanes[lane.value()];
    if (!picked) return air_error("AIR poison or undef lane is consumed");
    return value_step(lanes_value({picked}, type->element));
  }

  // Changes the resolved copy, so the source vector keeps its lanes under its own value id. The
  // other lanes are not inspected and may still be empty, which lets a vector be built up from
  // undef one lane at a time.
  AirOutcome<Step> insert(const air_inst::Insert& insert) {
    auto vector = resolve(insert.vector);
    if (!vector.ok()) return vector.take_error();
    auto element = resolve(insert.element);
    if (!element.ok()) return element.take_error();
    const auto* type = type_as<air_type::Vector>(air_.types, vector.value().ty);
    if (!type) return air_error("AIR insertelement requires a vector");
    if (element.value().ty != type->element) return air_error("AIR insertelement type differs");
    auto lane = render_lane_index(air_, insert.index, type->width);
    if (!lane.ok()) return lane.take_error();
    auto* lanes = std::get_if<render_value::Lanes>(&vector.value().value);
    if (!lanes || lane.value() >= lanes->lanes.size()) return air_error("AIR insertelement vector is unsupported");
    auto scalar = render_operand_lanes(element.value());
    if (!scalar.ok()) return scalar.take_error();
    if (scalar.value().size() != 1) return air_error("AIR insertelement requires a scalar");
    lanes->lanes[lane.value()] = scalar.value()[0];
    return value_step(std::move(vector.value()));
  }

  // A vertex function returns a struct with exactly one member, which is unwrapped, while a
  // fragment function returns the float4 itself. Both then take the same way to a composed vec4.
  AirOutcome<Step> return_value(const air_inst::Return& ret) {
    auto resolved = resolve(ret.value);
    if (!resolved.ok()) return resolved.take_error();
    RenderValue value = std::move(resolved.value());
    if (value.ty != air_.ret) return air_error("AIR return type does not match its function");
    if (state_.is_vertex) {
      auto* aggregate = std::get_if<render_value::Aggregate>(&value.value);
      if (!aggregate) return air_error("AIR vertex return must be a struct");
      if (aggregate->members.size() != 1) return air_error("AIR vertex result fields are unsupported");
      // The member is moved to an object of its own first: value owns the aggregate that contains
      // it, and assigning directly would destroy the source during the assignment.
      RenderValue member = std::move(aggregate->members[0]);
      value = std::move(member);
    }
    // Tested after the unwrapping, so that it applies to the struct's member in a vertex function
    // and to the returned value itself in a fragment function.
    if (!is_float4_type(air_.types, value.ty)) return air_error("AIR stage return must be float4");
    if (!std::holds_alternative<render_value::Lanes>(value.value))
      return air_error("AIR stage result must be a vector");
    auto lanes = render_operand_lanes(value);
    if (!lanes.ok()) return lanes.take_error();
    const w::ExprHandle composed = emit_here(w::expr::Compose{state_.vec4, lanes.value()});
    statements_.push_back(w::Statement{w::stmt::Return{composed}});
    return end_step();
  }

  // Lowers the one supported intrinsic, in fragment functions only. The callee must be a
  // declaration whose type equals the type named by the call, since the operand checks below rely
  // on that signature.
  AirOutcome<Step> sample_call(const air_inst::Call& call) {
    const auto* callee =
        call.callee < air_.values.size() ? std::get_if<air_value::Function>(&air_.values[call.callee]) : nullptr;
    if (!callee) return air_error("AIR indirect render calls are unsupported");
    if (callee->index >= air_.functions.size()) return air_error("AIR call declaration is missing");
    const AirFunctionDecl& decl = air_.functions[callee->index];
    if (!decl.declaration || decl.ty != call.ty || decl.name != "air.sample_texture_2d.v4f32" || state_.is_vertex) {
      return air_error(format_message("AIR render intrinsic {} or its typed signature is unsupported", {decl.name}));
    }
    if (auto failure = check_sample_call(air_, call.ty, call.args)) return *failure;
    const auto* func = type_as<air_type::Func>(air_.types, call.ty);
    if (!func || func->params.size() < 3 || call.args.size() < 3) return air_error("AIR render call type is malformed");
    std::vector<RenderValue> operands;
    // Texture, sampler and coordinate are the first three arguments. Further ones are handed to
    // check_sample_call above but are not read here.
    for (std::size_t i = 0; i < 3; ++i) {
      auto operand = resolve(call.args[i]);
      if (!operand.ok()) return operand.take_error();
      operands.push_back(std::move(operand.value()));
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (operands[i].ty != func->params[i]) return air_error("AIR render sampling operand types differ");
    }
    const auto* texture = std::get_if<render_value::Handle>(&operands[0].value);
    const auto* sampler = std::get_if<render_value::Handle>(&operands[1].value);
    if (!texture || !sampler) return air_error("AIR render sampling requires texture and sampler arguments");
    auto coordinates = render_operand_lanes(operands[2]);
    if (!coordinates.ok()) return coordinates.take_error();
    const w::TypeHandle vec2 = state_.shader.add_type(w::type::VectorType{w::Scalar::F32, 2});
    // The coordinate is held as lanes, whereas ImageSample takes a single handle, so the lanes are
    // joined into a vec2 first.
    const w::ExprHandle coordinate = emit_here(w::expr::Compose{vec2, coordinates.value()});
    const w::ExprHandle image = fn_.append(w::expr::GlobalRef{texture->global});
    const w::ExprHandle filter = fn_.append(w::expr::GlobalRef{sampler->global});
    const w::ExprHandle sample = emit_here(w::expr::ImageSample{image, filter, coordinate, std::nullopt});
    // Keeps the struct type of the call, because extract_value takes the type of its own result
    // from the first element of that struct.
    return value_step(RenderValue{render_value::SampleResult{sample}, func->ret});
  }

  // The counterpart of sample_call: only a sample result is accepted, and only the index path {0}.
  // The sampled vector is split into four lanes here, so that arithmetic and inserts can use it
  // like any other vector.
  AirOutcome<Step> extract_value(const air_inst::ExtractValue& extract) {
    auto aggregate = resolve(extract.aggregate);
    if (!aggregate.ok()) return aggregate.take_error();
    const auto* sample = std::get_if<render_value::SampleResult>(&aggregate.value().value);
    if (!sample) return air_error("AIR render extractvalue aggregate is unsupported");
    if (extract.indices != std::vector<std::uint32_t>{0})
      return air_error("AIR sample status extraction is unsupported");
    const auto* type = type_as<air_type::Struct>(air_.types, aggregate.value().ty);
    if (!type || type->elements.empty()) return air_error("AIR sample result must be a struct");
    std::vector<RenderLane> lanes;
    for (std::uint32_t i = 0; i < 4; ++i) lanes.push_back(emit_here(w::expr::AccessIndex{sample->sample, i}));
    return value_step(lanes_value(std::move(lanes), type->elements[0]));
  }

  // Follows the indices down through nested aggregates and replaces the member where they end. The
  // path {1, 0} picks member 1 and then member 0 inside it. The change is made in the resolved
  // copy, so the old value id still names the unchanged aggregate.
  AirOutcome<Step> insert_value(const air_inst::InsertValue& insert) {
    auto aggregate = resolve(insert.aggregate);
    if (!aggregate.ok()) return aggregate.take_error();
    auto value = resolve(insert.value);
    if (!value.ok()) return value.take_error();
    if (insert.indices.empty() || insert.indices.size() > 16) return air_error("AIR insertvalue path is unsupported");
    RenderValue* current = &aggregate.value();
    for (std::uint32_t index : insert.indices) {
      auto* members = std::get_if<render_value::Aggregate>(&current->value);
      if (!members) return air_error("AIR insertvalue requires a struct");
      if (index >= members->members.size()) return air_error("AIR insertvalue index is out of range");
      current = &members->members[index];
    }
    // Equal types keep the aggregate true to its own struct type, which is passed on unchanged
    // with the result.
    if (current->ty != value.value().ty) return air_error("AIR insertvalue types differ");
    *current = std::move(value.value());
    return value_step(std::move(aggregate.value()));
  }

  // The target's statements are spliced in behind the ones built so far, without a nested block.
  // Table and path can be moved away because nothing in this block is lowered after a branch.
  AirOutcome<Step> branch(const air_inst::Branch& branch) {
    auto target = lower_render_function(state_, branch.target, block_, std::move(values_), std::move(path_));
    if (!target.ok()) return target.take_error();
    for (w::Statement& statement : target.value()) statements_.push_back(std::move(statement));
    return end_step();
  }

  // Each case body holds everything up to the return on its path, so no statement has to follow
  // the switch. Two cases with the same target lower that target twice, and both count against the
  // budget.
  AirOutcome<Step> switch_cases(const air_inst::Switch& s) {
    auto selector = resolve(s.value);
    if (!selector.ok()) return selector.take_error();
    if (s.ty != selector.value().ty || !is_int_of(air_.types, s.ty, 32)) {
      return air_error("AIR switch selector must be typed i32");
    }
    const auto* lanes = std::get_if<render_value::Lanes>(&selector.value().value);
    if (!lanes) return air_error("AIR switch selector must be scalar");
    if (lanes->lanes.size() != 1 || !lanes->lanes[0])
      return air_error("AIR poison or undef switch selector is consumed");
    w::stmt::Switch lowered{*lanes->lanes[0], {}};
    std::set<std::uint32_t> seen;
    for (const auto& [case_value, target] : s.cases) {
      const auto* constant =
          case_value < air_.values.size() ? std::get_if<air_value::Int>(&air_.values[case_value]) : nullptr;
      if (!constant) return air_error("AIR switch case is not a constant integer");
      // Signed and unsigned spellings of a 32-bit constant are both admitted, and duplicates are
      // judged after the conversion: -1 becomes 4294967295, so a switch listing both is refused.
      // The insertion stands last so that only values in range are converted and recorded.
      if (constant->ty != s.ty || constant->value < -2147483648ll || constant->value > 4294967295ll ||
          !seen.insert(std::uint32_t(constant->value)).second) {
        return air_error("AIR switch case type or uniqueness is malformed");
      }
      // Table and path are copied here, because the next case and the default must start from the
      // state at the switch and not from what this case adds.
      auto body = lower_render_function(state_, target, block_, values_, path_);
      if (!body.ok()) return body.take_error();
      lowered.cases.push_back(w::stmt::SwitchCase{std::uint32_t(constant->value), std::move(body.value())});
    }
    // The default is lowered last and may therefore take the originals by move.
    auto fallback = lower_render_function(state_, s.default_block, block_, std::move(values_), std::move(path_));
    if (!fallback.ok()) return fallback.take_error();
    // An empty case value marks the default.
    lowered.cases.push_back(w::stmt::SwitchCase{std::nullopt, std::move(fallback.value())});
    statements_.push_back(w::Statement{std::move(lowered)});
    return end_step();
  }

  // Picks the input that belongs to the block this path came from, so no variable or select is
  // needed to merge values. Reading snapshot_ means that the results of earlier phis in the same
  // block are not visible to this one.
  AirOutcome<Step> phi(const air_inst::Phi& phi) {
    if (!predecessor_) return air_error("AIR entry block cannot contain phi");
    const auto incoming = std::find_if(phi.incoming.begin(), phi.incoming.end(),
                                       [&](const auto& pair) { return pair.second == *predecessor_; });
    if (incoming == phi.incoming.end()) return air_error("AIR phi has no input for its predecessor");
    auto value = resolve_render_operand(air_, fn_, incoming->first, snapshot_, 0);
    if (!value.ok()) return value.take_error();
    if (value.value().ty != phi.ty) return air_error("AIR phi input type differs");
    return value_step(std::move(value.value()));
  }

  RenderFunctionState& state_;
  const AirModule& air_;
  w::Function& fn_;
  std::uint32_t block_;
  std::optional<std::uint32_t> predecessor_;
  // Grows as the walk stores results and is then handed to the successors.
  RenderValueTable values_;
  RenderValueTable snapshot_;
  // Blocks entered on the way here, this one included; lower_render_function searches it to detect
  // a loop.
  std::vector<std::uint32_t> path_;
  w::Block statements_;
};

// Splits the instructions into blocks and checks terminators, successors and phi edges before
// anything is lowered.
AirStatus form_blocks(RenderFunctionState& state) {
  const AirModule& air = state.module;
  state.blocks.clear();
  for (std::uint32_t i = 0; i < air.insts.size(); ++i) {
    if (const auto* label = std::get_if<air_inst::Label>(&air.insts[i])) {
      // Labels must count 0, 1, 2 and so on in order of appearance, so that a block number is also
      // its index in state.blocks.
      if (label->block != state.blocks.size()) return air_error("AIR basic block order is malformed");
      state.blocks.emplace_back();
    } else if (state.blocks.empty()) {
      return air_error("AIR instruction has no basic block");
    } else {
      state.blocks.back().push_back(i);
    }
  }
  // Sets, so that a switch with several cases leading to one block counts as a single predecessor
  // of it.
  std::vector<std::set<std::uint32_t>> predecessors(state.blocks.size());
  for (std::uint32_t b = 0; b < state.blocks.size(); ++b) {
    bool other_seen = false;
    for (std::uint32_t i : state.blocks[b]) {
      const bool is_phi = std::holds_alternative<air_inst::Phi>(air.insts[i]);
      if (is_phi && other_seen) return air_error("AIR phi must precede other block instructions");
      other_seen = other_seen || !is_phi;
    }
    // An empty block has no terminator, and back() below requires at least one instruction.
    if (state.blocks[b].empty()) return air_error("AIR render block terminator is unsupported");
    const AirInst& last = air.insts[state.blocks[b].back()];
    std::vector<std::uint32_t> successors;
    if (const auto* branch = std::get_if<air_inst::Branch>(&last)) {
      successors.push_back(branch->target);
    } else if (const auto* s = std::get_if<air_inst::Switch>(&last)) {
      successors.push_back(s->default_block);
      for (const auto& pair : s->cases) successors.push_back(pair.second);
    } else if (!std::holds_alternative<air_inst::Return>(last)) {
      return air_error("AIR render block terminator is unsupported");
    }
    for (std::uint32_t successor : successors) {
      if (successor >= state.blocks.size()) return air_error("AIR branch target is out of range");
      predecessors[successor].insert(b);
    }
  }
  // Needs a pass of its own: a later block may branch to an earlier one, so the predecessor sets
  // are complete only after the loop above has finished.
  for (std::uint32_t b = 0; b < state.blocks.size(); ++b) {
    for (std::uint32_t i : state.blocks[b]) {
      const auto* phi = std::get_if<air_inst::Phi>(&air.insts[i]);
      if (!phi) continue;
      std::set<std::uint32_t> named;
      for (const auto& pair : phi->incoming) named.insert(pair.second);
      // The size test finds a block named twice, the set comparison a missing or surplus edge.
      // With predecessors 1 and 2, inputs from 1 and 1 fail the first test, and inputs from 1 and
      // 3 fail the second.
      if (named.size() != phi->incoming.size() || named != predecessors[b]) {
        return air_error("AIR phi predecessor edges differ");
      }
    }
  }
  return std::nullopt;
}

}  // namespace

AirStatus lower_render_body(RenderFunctionState& state, RenderValueTable values) {
  if (auto failure = form_blocks(state)) return failure;
  // run indexes this table by instruction without a range test, so it needs one entry per
  // instruction. Entries the caller has already filled are kept.
  state.inst_slots.resize(state.module.insts.size());
  auto body = lower_render_function(state, 0, std::nullopt, std::move(values), {});
  if (!body.ok()) return body.take_error();
  for (w::Statement& statement : body.value()) state.function.body.push_back(std::move(statement));
  return std::nullopt;
}

// Each block entered costs one unit that is not given back, so the limit covers the sum over all
// paths and not the depth of one. A switch with two cases and a default whose three separate
// targets branch to a common returning block costs 1 + 3 + 3 = 7.
AirOutcome<w::Block> lower_render_function(RenderFunctionState& state, std::uint32_t block,
                                           std::optional<std::uint32_t> predecessor, RenderValueTable values,
                                           std::vector<std::uint32_t> path) {
  if (state.expansion_budget == 0) return air_error("AIR render branch expansion exceeds its limit");
  --state.expansion_budget;
  // The path lists only the blocks that led to this call. A block reached again on a sibling path
  // is therefore accepted, while one that leads back to itself is refused, which also limits the
  // recursion depth to the number of blocks.
  if (std::find(path.begin(), path.end(), block) != path.end()) return air_error("AIR render loops are unsupported");
  path.push_back(block);
  // form_blocks checks the successors of a block's last instruction; this test covers whatever
  // target is passed in.
  if (block >= state.blocks.size()) return air_error("AIR branch target is out of range");
  return BlockLowering(state, block, predecessor, std::move(values), std::move(path)).run();
}

}  // namespace metalair
