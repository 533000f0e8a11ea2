/*
 * Keeps a table of signal handlers and delivers timer expiries to them, holding a blocked signal
 * as pending until it is unblocked.
 */
#include "wasm_signals.h"

#include <stdint.h>

#include "host_imports.h"

enum { kSignalCount = 65 };

static struct {
  /* Indexed by signal number; slot 0 stays unused, and signals 1 to 64 fill the 64 bits of each
     mask. */
  BedrockSignalHandler handlers[kSignalCount];
  uint64_t blocked;
  uint64_t pending;
} signals;

static const int kTimerSignals[3] = {BEDROCK_SIGALRM, BEDROCK_SIGVTALRM, BEDROCK_SIGPROF};

static uint64_t bit(int signal) { return (uint64_t)1 << (signal - 1); }

BedrockSignalHandler bedrockSignal(int signal, BedrockSignalHandler handler) {
  if (signal < 1 || signal >= kSignalCount) return BEDROCK_SIG_DFL;
  BedrockSignalHandler previous = signals.handlers[signal];
  signals.handlers[signal] = handler;
  return previous;
}

void bedrockIgnoreSignal(int signal) { (void)signal; }

static void deliver(int signal) {
  BedrockSignalHandler handler = signals.handlers[signal];
  if (handler != BEDROCK_SIG_DFL) {
    handler(signal);
    return;
  }
  /* The default action of the timer signals ends the program. */
  bedrock_host_before_fatal_signal_exit();
  /* A signal's exit status is 128 plus its number, so BEDROCK_SIGALRM gives 142. */
  bedrock_host_exit(128 + signal);
  __builtin_trap();
}

void bedrockBlockSignal(int signal, int blocked) {
  if (signal < 1 || signal >= kSignalCount) return;
  if (blocked) {
    signals.blocked |= bit(signal);
    return;
  }
  signals.blocked &= ~bit(signal);
  if (signals.pending & bit(signal)) {
    /* Cleared before delivery, so a handler that blocks and unblocks the signal again doesn't
       rerun for the same expiry. */
    signals.pending &= ~bit(signal);
    deliver(signal);
  }
}

void bedrockTimerExpired(int kind) {
  bedrock_host_set_interval_timer(kind, 0);
  if (kind < 0 || kind > 2) return;
  int signal = kTimerSignals[kind];
  if (signals.blocked & bit(signal)) {
    /* Several expiries while blocked merge into one delivery. */
    signals.pending |= bit(signal);
    return;
  }
  deliver(signal);
}
