;; Drives the wasm32 build of metalair the way a realm script does, through its exports and
;; its memory, for the checks in wasm_exports.json. Results are packed as
;; code << 24 | ok << 16 | error length, or -1 when the error text does not start as expected.
(module
  (import "metalair" "memory" (memory 1))
  (import "metalair" "air_alloc" (func $alloc (param i32) (result i32)))
  (import "metalair" "air_free" (func $free (param i32 i32)))
  (import "metalair" "air_compile_compute" (func $compute (param i32 i32 i32 i32 i32 i32 i32) (result i32)))
  (import "metalair" "air_compile_render" (func $render (param i32 i32 i32 i32 i32 i32) (result i32)))
  (import "metalair" "air_compile_library" (func $library (param i32 i32) (result i32)))
  (import "metalair" "air_describe" (func $describe (param i32 i32) (result i32)))
  (import "metalair" "air_result_ok" (func $ok (param i32) (result i32)))
  (import "metalair" "air_result_code" (func $code (param i32) (result i32)))
  (import "metalair" "air_result_error" (func $error (param i32) (result i32)))
  (import "metalair" "air_result_error_len" (func $error_len (param i32) (result i32)))
  (import "metalair" "air_result_wgsl" (func $wgsl (param i32) (result i32)))
  (import "metalair" "air_result_wgsl_len" (func $wgsl_len (param i32) (result i32)))
  (import "metalair" "air_result_metadata" (func $metadata (param i32) (result i32)))
  (import "metalair" "air_result_metadata_len" (func $metadata_len (param i32) (result i32)))
  (import "metalair" "air_result_free" (func $result_free (param i32)))

  ;; Packs the outcome, checks the first four bytes of the error text, releases the result.
  (func $outcome (param $r i32) (param $prefix i32) (result i32)
    (local $packed i32)
    (local.set $packed
      (i32.or (i32.shl (call $code (local.get $r)) (i32.const 24))
        (i32.or (i32.shl (call $ok (local.get $r)) (i32.const 16)) (call $error_len (local.get $r)))))
    (if (i32.or (call $wgsl_len (local.get $r)) (call $metadata_len (local.get $r)))
      (then (local.set $packed (i32.const -2))))
    (if (i32.ne (i32.load (call $error (local.get $r))) (local.get $prefix))
      (then (local.set $packed (i32.const -1))))
    (call $result_free (local.get $r))
    (local.get $packed))

  (func (export "alloc_zero_and_one") (result i32)
    (local $a i32) (local $b i32)
    (local.set $a (call $alloc (i32.const 0)))
    (local.set $b (call $alloc (i32.const 1)))
    (i32.store8 (local.get $a) (i32.const 120))
    (i32.store8 (local.get $b) (i32.const 121))
    (call $free (local.get $a) (i32.const 0))
    (call $free (local.get $b) (i32.const 1))
    (i32.ne (local.get $a) (local.get $b)))

  (func (export "free_with_wrong_size")
    (call $free (call $alloc (i32.const 16)) (i32.const 15)))

  (func (export "alloc_2_pow_31") (result i32)
    (call $alloc (i32.const 0x80000000)))

  ;; "Inva" of "Invalid library file": a zero-length span is not read, whatever its address.
  (func (export "describe_empty_library") (result i32)
    (call $outcome (call $describe (i32.const -7) (i32.const 0)) (i32.const 0x61766e49)))

  (func (export "library_empty") (result i32)
    (call $outcome (call $library (i32.const 0) (i32.const 0)) (i32.const 0x61766e49)))

  ;; "Meta" of "Metal function name is not UTF-8", reported before the bad dimensions.
  (func (export "compute_name_not_utf8") (result i32)
    (local $n i32)
    (local.set $n (call $alloc (i32.const 1)))
    (i32.store8 (local.get $n) (i32.const 0xFF))
    (call $outcome (call $compute (i32.const 0) (i32.const 0) (local.get $n) (i32.const 1)
                                  (i32.const 0) (i32.const 0) (i32.const 0))
                   (i32.const 0x6174654d))
    (call $free (local.get $n) (i32.const 1)))

  (func (export "compute_negative_dimension") (result i32)
    (call $outcome (call $compute (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)
                                  (i32.const 1) (i32.const -5) (i32.const 1))
                   (i32.const 0x6174654d)))

  (func (export "render_fragment_name_not_utf8") (result i32)
    (local $n i32)
    (local.set $n (call $alloc (i32.const 2)))
    (i32.store16 (local.get $n) (i32.const 0x00C3))
    (call $outcome (call $render (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)
                                 (local.get $n) (i32.const 1))
                   (i32.const 0x6174654d))
    (call $free (local.get $n) (i32.const 2)))

  ;; The record: three texts of (capacity, address, length), then code and ok.
  (func (export "result_record_layout") (result i32)
    (local $r i32) (local $good i32)
    (local.set $r (call $describe (i32.const 0) (i32.const 0)))
    (local.set $good
      (i32.and
        (i32.and (i32.eqz (i32.load (local.get $r))) (i32.eq (i32.load offset=4 (local.get $r)) (i32.const 1)))
        (i32.and
          (i32.eq (i32.load offset=24 (local.get $r)) (i32.const 20))
          (i32.and (i32.eq (i32.load offset=28 (local.get $r)) (call $error (local.get $r)))
                   (i32.eq (i32.load offset=36 (local.get $r)) (i32.const 1))))))
    (local.set $good (i32.and (local.get $good) (i32.eq (call $wgsl (local.get $r)) (i32.const 1))))
    (local.set $good (i32.and (local.get $good) (i32.eq (call $metadata (local.get $r)) (i32.const 1))))
    (call $result_free (local.get $r))
    (local.get $good))

  (func (export "span_past_the_memory") (result i32)
    (call $describe (i32.sub (i32.mul (memory.size) (i32.const 65536)) (i32.const 1)) (i32.const 2)))
)
