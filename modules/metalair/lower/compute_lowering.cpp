// Compute kernels: straight-line code over buffer elements, u32 and f32 arithmetic (float
// vectors held lane by lane), three conversion and rounding intrinsics and 2D sampling.
#include <cstring>
#include <map>
#include <optional>

#include "debug_form.h"
#include "lower/json_text.h"
#include "lower/kernel_bindings.h"
#include "lower/sample_call.h"
#include "lower/shader_finish.h"
#include "lowering.h"

namespace metalair {
namespace {

namespace w = wgsl;

using Lane = std::optional<w::ExprHandle>;  // none: an undefined (poison or undef) lane

// The lowered form of one AIR value, where kind decides which other fields carry meaning. Scalars,
// widened indices and sample results use expr, float vectors use lanes, and textures, samplers and
// buffer pointers use global. A field that the kind does not use keeps its default, so check kind
// before reading one.
struct ComputeOperand {
  enum class Kind {
    UintScalar,
    WidenedIndex,
    FloatScalar,
    FloatLanes,
    SampleResult,
    TextureHandle,
    SamplerHandle,
    BufferPointer
  };
  explicit ComputeOperand(Kind k, w::ExprHandle e = 0) : kind(k), expr(e) {}
  Kind kind;
  w::ExprHandle expr = 0;
  // One entry for each vector component. Undefined components may travel through inserts and
  // extracts of other lanes, and cause an error once an operation consumes them.
  std::vector<Lane> lanes;
  // The AIR type of a sample call's result, kept so that extractvalue can check it before taking
  // the color apart.
  TypeId sample_type = 0;
  w::GlobalHandle global = 0;
  // Empty until a gep supplies an index. A load or store through a storage pointer without one
  // addresses element 0.
  std::optional<w::ExprHandle> index;
};
using Kind = ComputeOperand::Kind;

ComputeOperand scalar(Kind kind, w::ExprHandle expr) { return ComputeOperand(kind, expr); }
// Leaves expr at 0, so a consumer that needs the whole vector as one expression must compose it
// from the lanes, as the float4 store and the sample coordinates do.
ComputeOperand lanes_of(std::vector<Lane> lanes) {
  ComputeOperand out(Kind::FloatLanes);
  out.lanes = std::move(lanes);
  return out;
}

// What an AIR argument became. An empty global marks the thread position argument, and element is
// set for buffers but not for textures or samplers.
struct LoweredArgument {
  std::optional<w::GlobalHandle> global;
  std::optional<BufferElement> element;
  bool storage = false;
  bool read_write = false;
};

// Gives null both for an id past the end of the table and for a type of another sort, so callers
// can pass ids straight from the module and need one test.
template <class T>
const T* type_as(const std::vector<AirType>& types, TypeId id) {
  return id < types.size() ? std::get_if<T>(&types[id]) : nullptr;
}
bool is_int(const std::vector<AirType>& types, TypeId id, std::uint64_t bits) {
  const auto* i = type_as<air_type::Int>(types, id);
  return i && i->bits == bits;
}
bool is_float32(const std::vector<AirType>& types, TypeId id) {
  const auto* f = type_as<air_type::Float>(types, id);
  return f && f->bits == 32;
}

// Literals store the bit pattern, not the number: 0.5f is kept as 0x3F000000. Copying the bytes
// keeps the value exact.
w::Expression f32_literal(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return w::expr::Literal{w::Scalar::F32, bits};
}

// Lowers one kernel, once: run() moves the finished function out of the object. Expression handles
// index the expression list of fn_, so an operand has meaning only together with the fn_ it was
// built for.
class KernelLowering {
 public:
  // The module is held by reference and must outlive this object.
  KernelLowering(const AirModule& module, std::array<std::uint32_t, 3> size) : air_(module), size_(size) {}

  // The steps depend on their order. Types must exist before lower_arguments uses their handles,
  // lowered_args_ must be filled before values_pass looks arguments up, and values_pass must have
  // recorded the instruction values before the loop stores results. The first error ends the
  // translation with no partial output.
  AirOutcome<AirTranslation> run() {
    auto metadata = kernel_function_metadata(air_, size_);
    if (!metadata.ok()) return metadata.take_error();
    add_base_types();
    auto bindings = collect_kernel_bindings(air_);
    if (!bindings.ok()) return bindings.take_error();
    fn_.name = air_.name;
    if (auto failure = lower_arguments(bindings.value())) return *failure;
    if (auto failure = values_pass()) return *failure;
    // The position i counts instructions that yield no value too, because instruction values refer
    // to their instruction by its place in this list. Going in order means an operand may only
    // name an earlier result; a later one has no entry yet and is refused.
    for (std::size_t i = 0; i < air_.insts.size(); ++i) {
      auto lowered = lower_instruction(air_.insts[i]);
      if (!lowered.ok()) return lowered.take_error();
      if (lowered.value()) {
        auto slot = inst_values_.find(std::uint32_t(i));
        // A result that no value entry names is dropped, since nothing could refer to it.
        if (slot != inst_values_.end()) operands_.insert_or_assign(slot->second, std::move(*lowered.value()));
      }
    }
    // The Ret instruction lowers to nothing, so the function's return statement comes from here.
    fn_.body.push_back(w::Statement{w::stmt::Return{}});
    module_.entry_points.push_back(w::EntryPoint{air_.name, w::ShaderStage::Compute, size_, std::move(fn_)});
    auto wgsl = finish_shader_module(module_, {}, kInvalidWgslPrefix, kWgslOutputPrefix);
    if (!wgsl.ok()) return wgsl.take_error();
    // The function and binding entries are spliced in as ready JSON text, while the kernel's name
    // comes from the input and has to be escaped.
    std::string document = "{\"version\":4,\"shader\":{\"vertexEntry\":null,\"fragmentEntry\":null,\"computeEntry\":" +
                           write_json_string(air_.name) + "},\"functions\":[" + metadata.value().function_entry +
                           "],\"bindings\":[" + metadata.value().binding_entries + "]}";
    return AirTranslation{std::move(wgsl.value()), std::move(document)};
  }

 private:
  using Step = AirOutcome<std::optional<ComputeOperand>>;
  // Success without a value, as for a store or a return. It differs from an error, which stops
  // run().
  static Step none() { return std::optional<ComputeOperand>(); }
  static Step result(ComputeOperand operand) { return std::optional<ComputeOperand>(std::move(operand)); }

  // Registers the u32 types for every kernel, and the float and handle types only when an argument
  // calls for them. A kernel that merely converts to float needs no f32 type here, because
  // literals and conversions name their scalar directly.
  void add_base_types() {
    u32_ = module_.add_type(w::type::ScalarType{w::Scalar::U32});
    // The number beside the element type equals the element's size in bytes: 4 for u32 and f32,
    // and 16 for four f32 lanes below.
    u32_array_ = module_.add_type(w::type::RuntimeArray{u32_, 4});
    vec3u_ = module_.add_type(w::type::VectorType{w::Scalar::U32, 3});
    // The two float flags are independent: a kernel with float4 buffers but no float buffer leaves
    // f32_ empty.
    bool has_float = false, has_float4 = false, has_handles = false;
    for (const AirArg& arg : air_.args) {
      if (std::holds_alternative<air_arg_kind::Buffer>(arg.kind)) {
        has_float = has_float || arg.type_name == "float";
        has_float4 = has_float4 || arg.type_name == "float4";
      }
      // Either kind of handle registers both types, so a texture without a sampler still gets
      // sampler_.
      has_handles = has_handles || std::holds_alternative<air_arg_kind::Texture>(arg.kind) ||
                    std::holds_alternative<air_arg_kind::Sampler>(arg.kind);
    }
    if (has_float) {
      f32_ = module_.add_type(w::type::ScalarType{w::Scalar::F32});
      f32_array_ = module_.add_type(w::type::RuntimeArray{*f32_, 4});
    }
    if (has_float4) {
      vec4f_ = module_.add_type(w::type::VectorType{w::Scalar::F32, 4});
      vec4f_array_ = module_.add_type(w::type::RuntimeArray{*vec4f_, 16});
    }
    if (has_handles) {
      texture_ = module_.add_type(w::type::Texture2dFloat{});
      sampler_ = module_.add_type(w::type::Sampler{});
    }
  }

  // Walks arguments and bindings in step, so bindings must hold one entry per AIR argument in the
  // same order. It leaves one lowered_args_ entry per argument, whichever branch is taken.
  std::optional<AirError> lower_arguments(const std::vector<KernelBinding>& bindings) {
    for (std::size_t i = 0; i < air_.args.size(); ++i) {
      const AirArg& arg = air_.args[i];
      const KernelBinding& binding = bindings[i];
      // A binding without a kind is the thread position, which becomes a function argument rather
      // than a global.
      if (!binding.kind) {
        // A second one is refused because values_pass refers to the grid position as argument 0.
        if (!fn_.arguments.empty()) return air_error("AIR kernels may declare one thread_position_in_grid");
        fn_.arguments.push_back(
            w::FunctionArgument{arg.name + "_grid", vec3u_, w::Binding(w::BuiltIn::GlobalInvocationId)});
        // The empty entry keeps lowered_args_ aligned with AIR argument numbers; without it, each
        // later argument would resolve to its neighbor's global.
        lowered_args_.push_back(LoweredArgument{});
        continue;
      }
      // Starts out as a texture or sampler global. Buffers replace the space, access and type
      // further down.
      w::GlobalVariable global{arg.name, w::AddressSpace::Handle, w::StorageAccess::Read, 0, binding.binding, 0};
      LoweredArgument lowered;
      if (binding.kind == "texture" || binding.kind == "sampler") {
        // The optional handles are set because add_base_types saw a texture or sampler argument,
        // so the binding's kind has to agree with the argument's own kind.
        global.type = binding.kind == "texture" ? *texture_ : *sampler_;
      } else {
        // A type name that buffer_element_kind does not know is treated as u32, in line with the
        // u32 defaults on the next line.
        const BufferElement element = buffer_element_kind(arg.type_name).value_or(BufferElement::Uint32);
        std::optional<w::TypeHandle> element_type = u32_, array_type = u32_array_;
        if (arg.type_name == "float") {
          if (!f32_) return air_error("AIR float buffer type is missing");
          element_type = f32_, array_type = f32_array_;
        } else if (arg.type_name == "float4") {
          if (!vec4f_) return air_error("AIR float4 buffer type is missing");
          element_type = vec4f_, array_type = vec4f_array_;
        }
        lowered.element = element;
        lowered.storage = binding.kind == "storage";
        lowered.read_write = binding.access == "read_write";
        global.space = lowered.storage ? w::AddressSpace::Storage : w::AddressSpace::Uniform;
        global.access = lowered.read_write ? w::StorageAccess::ReadWrite : w::StorageAccess::Read;
        // Storage buffers are declared as runtime arrays and uniform buffers as a single element.
        // element_pointer relies on this difference when it forms addresses.
        global.type = lowered.storage ? *array_type : *element_type;
      }
      lowered.global = module_.add_global(std::move(global));
      lowered_args_.push_back(lowered);
    }
    return std::nullopt;
  }

  // Seeds operands_ with integer constants and arguments, and notes which value id belongs to
  // which instruction. Float, zero, undefined and aggregate constants are left for lower_operand,
  // which handles them when an instruction first asks.
  std::optional<AirError> values_pass() {
    for (std::size_t id = 0; id < air_.values.size(); ++id) {
      const AirValue& value = air_.values[id];
      if (const auto* i = std::get_if<air_value::Int>(&value)) {
        // The cast keeps the low 32 bits, so a constant of -1 becomes 4294967295, the same bit
        // pattern as u32.
        if (is_int(air_.types, i->ty, 32)) {
          operands_.insert_or_assign(
              ValueId(id),
              scalar(Kind::UintScalar, fn_.append(w::expr::Literal{w::Scalar::U32, std::uint32_t(i->value)})));
        } else if (is_int(air_.types, i->ty, 64) && i->value >= 0 && i->value <= 0xFFFFFFFFll) {
          // A 64-bit constant can serve as a buffer index if it fits in 32 bits: 4294967295 is
          // taken, while 4294967296 and -1 get no operand. Skipping them is not an error in
          // itself; the gep that uses one reports it.
          operands_.insert_or_assign(
              ValueId(id),
              scalar(Kind::WidenedIndex, fn_.append(w::expr::Literal{w::Scalar::U32, std::uint32_t(i->value)})));
        }
      } else if (const auto* arg = std::get_if<air_value::Arg>(&value)) {
        // An argument number out of range also gets no operand, so it matters only if an
        // instruction uses the value.
        if (arg->index >= lowered_args_.size()) continue;
        const LoweredArgument& lowered = lowered_args_[arg->index];
        if (!lowered.global) {
          // AIR sees the position as one 32-bit integer while the WGSL built-in has three
          // components, so the value is component 0, the x coordinate.
          const w::ExprHandle grid = fn_.append(w::expr::ArgumentRef{0});
          operands_.insert_or_assign(ValueId(id),
                                     scalar(Kind::UintScalar, emit_expression(fn_, w::expr::AccessIndex{grid, 0})));
          continue;
        }
        // Having an element type identifies a buffer; the AIR argument's kind then tells textures
        // from samplers.
        ComputeOperand operand(lowered.element ? Kind::BufferPointer
                               : std::holds_alternative<air_arg_kind::Texture>(air_.args[arg->index].kind)
                                   ? Kind::TextureHandle
                                   : Kind::SamplerHandle);
        operand.global = *lowered.global;
        operands_.insert_or_assign(ValueId(id), operand);
      } else if (const auto* inst = std::get_if<air_value::Inst>(&value)) {
        // Stored the other way round, from instruction to value id, because run() knows the
        // position and needs the id.
        inst_values_[inst->index] = ValueId(id);
      }
    }
    return std::nullopt;
  }

  // Looks a value up without lowering it, for operands that must already exist, such as pointers
  // and indices. The pointer stays valid when more operands are added, because std::map does not
  // move its nodes.
  const ComputeOperand* earlier(ValueId id) const {
    auto found = operands_.find(id);
    return found == operands_.end() ? nullptr : &found->second;
  }

  // Returns the known operand or lowers a constant on first use and remembers it, so a constant
  // used ten times yields one set of expressions. An instruction value that has no result yet ends
  // as unsupported.
  AirOutcome<ComputeOperand> lower_operand(ValueId id, int depth) {
    if (const ComputeOperand* known = earlier(id)) return *known;
    // Aggregates refer to their elements by id and could name themselves. Since an entry is stored
    // only after its elements are done, such a cycle would never end; it stops here at depth 17.
    if (depth > 16) return air_error("AIR constant nesting is unsupported");
    if (id >= air_.values.size()) return air_error("AIR value reference is out of range");
    const AirValue& value = air_.values[id];
    auto unsupported = [&] {
      return air_error(format_message("AIR compute operand {} is unsupported", {debug_form(value)}));
    };
    std::optional<ComputeOperand> out;
    if (const auto* f = std::get_if<air_value::Float>(&value)) {
      // A double or a half is refused rather than converted, as are bits beyond the low 32.
      if (!is_float32(air_.types, f->ty) || f->bits > 0xFFFFFFFFull) return unsupported();
      const auto bits = std::uint32_t(f->bits);
      // All exponent bits set means infinity or NaN, which WGSL cannot write as a literal. 1.0 is
      // 0x3F800000, so it fails the comparison and passes through.
      if ((bits & 0x7F800000u) == 0x7F800000u) return air_error("AIR non-finite float constants are unsupported");
      out = scalar(Kind::FloatScalar, fn_.append(w::expr::Literal{w::Scalar::F32, bits}));
    } else if (std::holds_alternative<air_value::Zero>(value) || std::holds_alternative<air_value::Undefined>(value) ||
               std::holds_alternative<air_value::Aggregate>(value)) {
      // The lambda has to compile for each value alternative, including those without a type,
      // hence the fallback of 0. The three alternatives that reach this branch are the ones the
      // enclosing test let in.
      const TypeId ty = std::visit(
          [](const auto& v) -> TypeId {
            if constexpr (requires { v.ty; }) return v.ty;
            else return 0;
          },
          value);
      // A scalar undefined value does not match here and is refused by the vector check below;
      // undefined is tracked only as a lane of a vector.
      if (std::holds_alternative<air_value::Zero>(value) && is_float32(air_.types, ty)) {
        out = scalar(Kind::FloatScalar, fn_.append(f32_literal(0.0f)));
      } else {
        const auto* vector = type_as<air_type::Vector>(air_.types, ty);
        if (!vector || vector->width < 2 || vector->width > 4)
          return air_error("AIR compute constant type is unsupported");
        if (!is_float32(air_.types, vector->element)) {
          return air_error("AIR compute vector constant element type is unsupported");
        }
        // All lanes start out undefined, which is already the full answer for an undefined vector.
        // Zero and aggregate constants fill them in.
        std::vector<Lane> lanes(vector->width);
        if (std::holds_alternative<air_value::Zero>(value)) {
          // One literal serves all the lanes.
          const w::ExprHandle zero = fn_.append(f32_literal(0.0f));
          for (auto& lane : lanes) lane = zero;
        } else if (const auto* aggregate = std::get_if<air_value::Aggregate>(&value)) {
          if (aggregate->elements.size() != vector->width) return air_error("AIR vector constant width is malformed");
          for (std::size_t i = 0; i < lanes.size(); ++i) {
            const ValueId element = aggregate->elements[i];
            if (element < air_.values.size()) {
              // An undefined element of the right type leaves its lane empty. An element with
              // another type or an id out of range goes on to lower_operand, which turns it into
              // an error.
              const auto* undefined = std::get_if<air_value::Undefined>(&air_.values[element]);
              if (undefined && undefined->ty == vector->element) continue;
            }
            auto lowered = lower_operand(element, depth + 1);
            if (!lowered.ok()) return lowered.take_error();
            if (lowered.value().kind != Kind::FloatScalar)
              return air_error("AIR vector constant element type is malformed");
            lanes[i] = lowered.value().expr;
          }
        }
        out = lanes_of(std::move(lanes));
      }
    } else {
      return unsupported();
    }
    // Reached only on success, so a failed constant leaves no entry behind.
    operands_.insert_or_assign(id, *out);
    return std::move(*out);
  }

  // Forms the address for a load or store. A storage global is an array, so a pointer with index i
  // becomes element i and a bare pointer becomes element 0. A uniform global is the element itself
  // and is returned as it is.
  AirOutcome<w::ExprHandle> element_pointer(w::GlobalHandle global, std::optional<w::ExprHandle> index) {
    const LoweredArgument* lowered = argument_of(global);
    if (!lowered) return air_error("AIR pointer has no buffer");
    const w::ExprHandle ref = fn_.append(w::expr::GlobalRef{global});
    if (lowered->storage) {
      if (index) return emit_expression(fn_, w::expr::Access{ref, *index});
      return emit_expression(fn_, w::expr::AccessIndex{ref, 0});
    }
    // gep accepts an index on storage buffers only, so this repeats that rule at the point where
    // the address is built.
    if (index) return air_error("AIR constant buffer arrays are unsupported");
    return ref;
  }

  // Finds an argument by its global. The thread position has none and is skipped. The returned
  // pointer stays valid because lowered_args_ no longer grows once lower_arguments is done.
  const LoweredArgument* argument_of(w::GlobalHandle global) const {
    for (const LoweredArgument& lowered : lowered_args_) {
      if (lowered.global && *lowered.global == global) return &lowered;
    }
    return nullptr;
  }

  // Gives all lanes, or nothing if one is undefined, so a caller can compose a vector without
  // testing lanes itself.
  static std::optional<std::vector<w::ExprHandle>> defined_lanes(const ComputeOperand& operand) {
    std::vector<w::ExprHandle> out;
    for (const Lane& lane : operand.lanes) {
      if (!lane) return std::nullopt;
      out.push_back(*lane);
    }
    return out;
  }

  // Picks the overload for the instruction's type. Anything not listed, branches included, rejects
  // the whole kernel, because skipping an instruction would change the result.
  Step lower_instruction(const AirInst& inst) {
    if (const auto* i = std::get_if<air_inst::Cast>(&inst)) return lower(*i);
    if (const auto* i = std::get_if<air_inst::Gep>(&inst)) return lower(*i);
    if (const auto* i = std::get_if<air_inst::Load>(&inst)) return lower(*i);
    if (const auto* i = std::get_if<air_inst::Store>(&inst)) return lower(*i);
    if (const auto* i = std::get_if<air_inst::Binary>(&inst)) return lower(*i);
    if (const auto* i = std::get_if<air_inst::Extract>(&inst)) return lower(*i);
    if (const auto* i = std::get_if<air_inst::Insert>(&inst)) return lower(*i);
    if (const auto* i = std::get_if<air_inst::Call>(&inst)) return lower(*i);
    if (const auto* i = std::get_if<air_inst::ExtractValue>(&inst)) return lower(*i);
    if (std::holds_alternative<air_inst::Ret>(inst)) return none();
    return air_error(format_message("AIR kernel instruction {} is unsupported", {debug_form(inst)}));
  }

  Step lower(const air_inst::Cast& cast) {
    const ComputeOperand* op = earlier(cast.op);
    // Opcode 1 is zero extension in LLVM bitcode. Only a 32-bit value widened to 64 bits passes.
    if (cast.opcode != 1 || !is_int(air_.types, cast.to, 64) || !op || op->kind != Kind::UintScalar) {
      return air_error(format_message("AIR cast opcode {} is unsupported", {std::to_string(cast.opcode)}));
    }
    // No expression is created: the same u32 is relabeled as an index. Arithmetic does not accept
    // that label, so no 64-bit sum can pass for a 32-bit one.
    return result(scalar(Kind::WidenedIndex, op->expr));
  }

  // Records the index without creating an expression; the address is built by the load or store
  // that uses the pointer. A pointer that already has an index is refused, so indices are never
  // added together.
  Step lower(const air_inst::Gep& gep) {
    const std::string limited = "AIR pointer arithmetic is limited to one buffer index";
    const ComputeOperand* base = earlier(gep.base);
    if (!base || base->kind != Kind::BufferPointer || base->index) return air_error(limited);
    const LoweredArgument* lowered = argument_of(base->global);
    if (!lowered) return air_error("AIR pointer has no buffer");
    // The gep steps in units of its own element type, so that type must match the buffer's for the
    // index to count WGSL array elements.
    if (!lowered->element || !buffer_element_matches(air_.types, *lowered->element, gep.elem) || !lowered->storage ||
        gep.indices.size() != 1) {
      return air_error(limited);
    }
    // The index is either the result of a zero extension or a 64-bit constant seeded by
    // values_pass.
    const ComputeOperand* index = earlier(gep.indices[0]);
    if (!index || index->kind != Kind::WidenedIndex)
      return air_error("AIR buffer indices must be zero-extended 32-bit values");
    ComputeOperand out(Kind::BufferPointer);
    out.global = base->global;
    out.index = index->expr;
    return result(out);
  }

  Step lower(const air_inst::Load& load) {
    const ComputeOperand* pointer = earlier(load.ptr);
    if (!pointer || pointer->kind != Kind::BufferPointer) return air_error("AIR load is unsupported");
    const LoweredArgument* lowered = argument_of(pointer->global);
    if (!lowered) return air_error("AIR pointer has no buffer");
    // A mismatched type would reinterpret the memory, which a typed WGSL buffer access cannot do.
    if (!lowered->element || !buffer_element_matches(air_.types, *lowered->element, load.ty)) {
      return air_error("AIR load type differs from its buffer element");
    }
    const BufferElement element = *lowered->element;
    auto address = element_pointer(pointer->global, pointer->index);
    if (!address.ok()) return address.take_error();
    const w::ExprHandle loaded = emit_expression(fn_, w::expr::Load{address.value()});
    if (element == BufferElement::Uint32) return result(scalar(Kind::UintScalar, loaded));
    if (element == BufferElement::Float32) return result(scalar(Kind::FloatScalar, loaded));
    std::vector<Lane> lanes;
    // The float4 is read once and then split into lanes, so later vector operations all work in
    // the same form.
    for (std::uint32_t i = 0; i < 4; ++i) lanes.push_back(emit_expression(fn_, w::expr::AccessIndex{loaded, i}));
    return result(lanes_of(std::move(lanes)));
  }

  // Lowers the value, checks that it fits the buffer, then forms the address and appends the store
  // statement. Statements follow AIR order, which keeps stores in sequence.
  Step lower(const air_inst::Store& store) {
    const ComputeOperand* found = earlier(store.ptr);
    if (!found || found->kind != Kind::BufferPointer) return air_error("AIR store is unsupported");
    const ComputeOperand pointer = *found;
    const LoweredArgument* lowered = argument_of(pointer.global);
    if (!lowered) return air_error("AIR pointer has no buffer");
    if (!lowered->read_write) return air_error("AIR store targets a read-only buffer");
    const std::optional<BufferElement> element = lowered->element;
    auto value = lower_operand(store.value, 0);
    if (!value.ok()) return value.take_error();
    const ComputeOperand& v = value.value();
    // Value kind and element type must agree exactly. A widened index does not match a u32 buffer,
    // and a vector needs four lanes.
    const bool pairs = (element == BufferElement::Uint32 && v.kind == Kind::UintScalar) ||
                       (element == BufferElement::Float32 && v.kind == Kind::FloatScalar) ||
                       (element == BufferElement::Float32x4 && v.kind == Kind::FloatLanes && v.lanes.size() == 4);
    if (!pairs) return air_error("AIR store type differs from its buffer element");
    // Correct for scalars; a float4 has no single expression yet and gets one from its lanes
    // below.
    w::ExprHandle stored = v.expr;
    if (element == BufferElement::Float32x4) {
      auto lanes = defined_lanes(v);
      if (!lanes) return air_error("AIR poison or undef lane is consumed");
      if (!vec4f_) return air_error("AIR float4 buffer type is missing");
      stored = emit_expression(fn_, w::expr::Compose{*vec4f_, *lanes});
    }
    auto address = element_pointer(pointer.global, pointer.index);
    if (!address.ok()) return address.take_error();
    fn_.body.push_back(w::Statement{w::stmt::Store{address.value(), stored}});
    return none();
  }

  // The operand kinds, not the instruction, decide between integer and float arithmetic, since
  // both share opcode numbers: 4 divides floats but is refused for integers.
  Step lower(const air_inst::Binary& binary) {
    auto left = lower_operand(binary.lhs, 0);
    if (!left.ok()) return left.take_error();
    auto right = lower_operand(binary.rhs, 0);
    if (!right.ok()) return right.take_error();
    const ComputeOperand& l = left.value();
    const ComputeOperand& r = right.value();
    const std::string opcode = std::to_string(binary.opcode);
    if (l.kind == Kind::UintScalar && r.kind == Kind::UintScalar) {
      std::optional<w::BinaryOp> op;
      switch (binary.opcode) {
        case 0: op = w::BinaryOp::Add; break;
        case 1: op = w::BinaryOp::Subtract; break;
        case 2: op = w::BinaryOp::Multiply; break;
        case 7: {
          // The shift amount must be a literal from 0 to 31, as WGSL allows no larger shift of a
          // u32. A shift by 31 passes; one by 32, or by a computed amount, leaves op empty and is
          // reported as unsupported. The pointer into the expression list is used before anything
          // new is added to that list.
          const auto* amount = std::get_if<w::expr::Literal>(&fn_.expressions[r.expr]);
          if (amount && amount->kind == w::Scalar::U32 && amount->bits <= 31) op = w::BinaryOp::ShiftLeft;
          break;
        }
        case 10: op = w::BinaryOp::And; break;
        case 11: op = w::BinaryOp::Or; break;
        case 12: op = w::BinaryOp::Xor; break;
        default: break;
      }
      if (!op) return air_error(format_message("AIR binary opcode {} is unsupported", {opcode}));
      return result(scalar(Kind::UintScalar, emit_expression(fn_, w::expr::Binary{*op, l.expr, r.expr})));
    }
    // A scalar paired with a vector is refused; there is no implicit widening to lanes.
    const bool scalars = l.kind == Kind::FloatScalar && r.kind == Kind::FloatScalar;
    const bool vectors = l.kind == Kind::FloatLanes && r.kind == Kind::FloatLanes;
    if (!scalars && !vectors) return air_error("AIR binary operands must be 32-bit integers");
    std::optional<w::BinaryOp> op;
    switch (binary.opcode) {
      case 0: op = w::BinaryOp::Add; break;
      case 1: op = w::BinaryOp::Subtract; break;
      case 2: op = w::BinaryOp::Multiply; break;
      case 4: op = w::BinaryOp::Divide; break;
      default: break;
    }
    if (!op) return air_error(format_message("AIR floating binary opcode {} is unsupported", {opcode}));
    if (scalars) return result(scalar(Kind::FloatScalar, emit_expression(fn_, w::expr::Binary{*op, l.expr, r.expr})));
    if (l.lanes.size() != r.lanes.size()) return air_error("AIR floating binary vector widths differ");
    std::vector<Lane> lanes;
    // One operation for each lane: adding two float4 values gives four scalar additions. Both
    // inputs must be defined in each lane.
    for (std::size_t i = 0; i < l.lanes.size(); ++i) {
      if (!l.lanes[i] || !r.lanes[i]) return air_error("AIR poison or undef lane is consumed");
      lanes.push_back(emit_expression(fn_, w::expr::Binary{*op, *l.lanes[i], *r.lanes[i]}));
    }
    return result(lanes_of(std::move(lanes)));
  }

  // Picks an existing lane, so it creates no expression of its own. Undefined neighbors do no
  // harm; just the chosen lane must be defined.
  Step lower(const air_inst::Extract& extract) {
    auto vector = lower_operand(extract.vector, 0);
    if (!vector.ok()) return vector.take_error();
    if (vector.value().kind != Kind::FloatLanes) return air_error("AIR extractelement requires a float vector");
    // The lane count goes along as the limit for the index, because the result is used directly as
    // a subscript.
    auto index = constant_vector_index(air_, extract.index, std::uint32_t(vector.value().lanes.size()));
    if (!index.ok()) return index.take_error();
    const Lane lane = vector.value().lanes[index.value()];
    if (!lane) return air_error("AIR poison or undef lane is consumed");
    return result(scalar(Kind::FloatScalar, *lane));
  }

  Step lower(const air_inst::Insert& insert) {
    auto vector = lower_operand(insert.vector, 0);
    if (!vector.ok()) return vector.take_error();
    if (vector.value().kind != Kind::FloatLanes) return air_error("AIR insertelement requires a float vector");
    auto element = lower_operand(insert.element, 0);
    if (!element.ok()) return element.take_error();
    if (element.value().kind != Kind::FloatScalar) return air_error("AIR insertelement requires a float element");
    auto index = constant_vector_index(air_, insert.index, std::uint32_t(vector.value().lanes.size()));
    if (!index.ok()) return index.take_error();
    // Works on a copy because the source vector is a separate value that may be used again. A
    // float2 is typically built this way: from two undefined lanes, inserting a at 0 gives (a,
    // undefined), and inserting b at 1 gives (a, b).
    std::vector<Lane> lanes = vector.value().lanes;
    lanes[index.value()] = element.value().expr;
    return result(lanes_of(std::move(lanes)));
  }

  // Opens a sample result into its four color lanes. Member 0 alone is supported; asking for
  // another one is an error.
  Step lower(const air_inst::ExtractValue& extract) {
    const ComputeOperand* aggregate = earlier(extract.aggregate);
    if (!aggregate || aggregate->kind != Kind::SampleResult)
      return air_error("AIR extractvalue aggregate is unsupported");
    if (extract.indices != std::vector<std::uint32_t>{0} ||
        !is_sample_result_type(air_.types, aggregate->sample_type)) {
      return air_error("AIR sample status extraction is unsupported");
    }
    const w::ExprHandle sample = aggregate->expr;
    std::vector<Lane> lanes;
    for (std::uint32_t i = 0; i < 4; ++i) lanes.push_back(emit_expression(fn_, w::expr::AccessIndex{sample, i}));
    return result(lanes_of(std::move(lanes)));
  }

  // Accepts direct calls to declared functions whose type matches the call, then selects by exact
  // name. Each intrinsic checks its parameter and return types before lowering its arguments.
  Step lower(const air_inst::Call& call) {
    const AirValue* callee = call.callee < air_.values.size() ? &air_.values[call.callee] : nullptr;
    const auto* function = callee ? std::get_if<air_value::Function>(callee) : nullptr;
    if (!function) return air_error("AIR indirect calls are unsupported");
    if (function->index >= air_.functions.size()) return air_error("AIR call declaration is missing");
    const AirFunctionDecl& decl = air_.functions[function->index];
    if (!decl.declaration || decl.ty != call.ty) {
      return air_error(format_message("AIR call {} signature is unsupported", {decl.name}));
    }
    const auto* func = type_as<air_type::Func>(air_.types, decl.ty);
    if (!func) return air_error("AIR call type is malformed");
    // The argument lists are indexed by position below, so the count must agree with the
    // declaration first.
    if (func->params.size() != call.args.size()) {
      return air_error(format_message("AIR intrinsic {} argument count is malformed", {decl.name}));
    }
    const auto& p = func->params;
    // Built ahead because it covers both a known name with the wrong types and, at the end, an
    // unknown name.
    const auto unsupported =
        air_error(format_message("AIR intrinsic {} or its typed signature is unsupported", {decl.name}));
    if (decl.name == "air.fast_round.f32") {
      if (p.size() != 1 || !is_float32(air_.types, p[0]) || !is_float32(air_.types, func->ret)) return unsupported;
      auto x = lower_operand(call.args[0], 0);
      if (!x.ok()) return x.take_error();
      if (x.value().kind != Kind::FloatScalar) return air_error("AIR round operand type is unsupported");
      return result(scalar(Kind::FloatScalar, fast_round(x.value().expr)));
    }
    if (decl.name == "air.convert.f.f32.u.i32") {
      // AIR integers carry no sign, so the intrinsic's name is what marks the source as unsigned;
      // a u32 operand then converts directly.
      if (p.size() != 1 || !is_int(air_.types, p[0], 32) || !is_float32(air_.types, func->ret)) return unsupported;
      auto x = lower_operand(call.args[0], 0);
      if (!x.ok()) return x.take_error();
      if (x.value().kind != Kind::UintScalar) return air_error("AIR uint-to-float operand type is unsupported");
      return result(scalar(Kind::FloatScalar, emit_expression(fn_, w::expr::Convert{x.value().expr, w::Scalar::F32})));
    }
    if (decl.name == "air.convert.u.i32.f.f32") {
      if (p.size() != 1 || !is_float32(air_.types, p[0]) || !is_int(air_.types, func->ret, 32)) return unsupported;
      auto x = lower_operand(call.args[0], 0);
      if (!x.ok()) return x.take_error();
      if (x.value().kind != Kind::FloatScalar) return air_error("AIR float-to-uint operand type is unsupported");
      return result(scalar(Kind::UintScalar, emit_expression(fn_, w::expr::Convert{x.value().expr, w::Scalar::U32})));
    }
    if (decl.name == "air.sample_texture_2d.v4f32") {
      if (p.size() != 9 || !is_sample_result_type(air_.types, func->ret)) return unsupported;
      // sample() reads the first three arguments and fixes the level itself, so the other six are
      // left to this check.
      if (auto failure = check_sample_call(air_, decl.ty, call.args)) return *failure;
      return sample(call, func->ret);
    }
    return unsupported;
  }

  // Halves round away from zero: sign(x) * select(floor(|x|), floor(|x|) + 1, |x| - floor(|x|) >= 0.5).
  w::ExprHandle fast_round(w::ExprHandle x) {
    // Built by hand because WGSL's round takes halves to the even neighbor, giving 2 for 2.5. For
    // x = -2.5: a = 2.5, f = 2, r = 0.5, so u = 3 is chosen and the sign makes it -3. For x = 2.4,
    // r is about 0.4 and f = 2 stays.
    const w::ExprHandle a = emit_expression(fn_, w::expr::Math{w::MathFunction::Abs, {x}});
    const w::ExprHandle f = emit_expression(fn_, w::expr::Math{w::MathFunction::Floor, {a}});
    const w::ExprHandle r = emit_expression(fn_, w::expr::Binary{w::BinaryOp::Subtract, a, f});
    const w::ExprHandle half = fn_.append(f32_literal(0.5f));
    const w::ExprHandle one = fn_.append(f32_literal(1.0f));
    const w::ExprHandle c = emit_expression(fn_, w::expr::Binary{w::BinaryOp::GreaterEqual, r, half});
    const w::ExprHandle u = emit_expression(fn_, w::expr::Binary{w::BinaryOp::Add, f, one});
    // As in WGSL, the value for a false condition comes first, so f is the result when r is below
    // one half.
    const w::ExprHandle s = emit_expression(fn_, w::expr::Select{f, u, c});
    // The sign of zero is zero, so an input of 0 gives 0.
    const w::ExprHandle g = emit_expression(fn_, w::expr::Math{w::MathFunction::Sign, {x}});
    return emit_expression(fn_, w::expr::Binary{w::BinaryOp::Multiply, g, s});
  }

  // Texture and sampler must be kernel arguments themselves, since no instruction here produces a
  // handle.
  Step sample(const air_inst::Call& call, TypeId result_type) {
    const ComputeOperand* texture = earlier(call.args[0]);
    const ComputeOperand* sampler = earlier(call.args[1]);
    if (!texture || texture->kind != Kind::TextureHandle || !sampler || sampler->kind != Kind::SamplerHandle) {
      return air_error("AIR sample_texture_2d requires texture and sampler arguments");
    }
    const w::GlobalHandle texture_global = texture->global, sampler_global = sampler->global;
    auto coordinates = lower_operand(call.args[2], 0);
    if (!coordinates.ok()) return coordinates.take_error();
    if (coordinates.value().kind != Kind::FloatLanes || coordinates.value().lanes.size() != 2) {
      return air_error("AIR sample_texture_2d coordinates must be float2");
    }
    auto lanes = defined_lanes(coordinates.value());
    if (!lanes) return air_error("AIR poison or undef lane is consumed");
    // Added here because sampling is the one place that needs a float2 type.
    const w::TypeHandle vec2f = module_.add_type(w::type::VectorType{w::Scalar::F32, 2});
    const w::ExprHandle coordinate = emit_expression(fn_, w::expr::Compose{vec2f, *lanes});
    const w::ExprHandle image = fn_.append(w::expr::GlobalRef{texture_global});
    const w::ExprHandle smp = fn_.append(w::expr::GlobalRef{sampler_global});
    // The level is given explicitly because compute shaders have no derivatives from which to
    // choose one.
    const w::ExprHandle level = fn_.append(f32_literal(0.0f));
    // Kept whole instead of as lanes, because in AIR the call returns an aggregate that
    // extractvalue has to open first.
    ComputeOperand out(Kind::SampleResult);
    out.expr = emit_expression(fn_, w::expr::ImageSample{image, smp, coordinate, level});
    out.sample_type = result_type;
    return result(out);
  }

  const AirModule& air_;
  std::array<std::uint32_t, 3> size_;
  w::Module module_;
  w::Function fn_;
  w::TypeHandle u32_ = 0, u32_array_ = 0, vec3u_ = 0;
  // Empty means no argument needed the type, so code that reaches one must test it or know that a
  // matching argument exists.
  std::optional<w::TypeHandle> f32_, f32_array_, vec4f_, vec4f_array_, texture_, sampler_;
  // Indexed by AIR argument number.
  std::vector<LoweredArgument> lowered_args_;
  // Holds seeded constants, arguments, constants lowered on demand and the results of instructions
  // lowered so far.
  std::map<ValueId, ComputeOperand> operands_;
  std::map<std::uint32_t, ValueId> inst_values_;
};

}  // namespace

// The three sizes become the entry point's workgroup size and also go into the function metadata.
AirOutcome<AirTranslation> lower_air_kernel(const AirModule& kernel, std::uint32_t x, std::uint32_t y,
                                            std::uint32_t z) {
  return KernelLowering(kernel, {x, y, z}).run();
}

}  // namespace metalair
