/* Signals of the module's C runtime, raised only by interval timers that the host
 * arms (import "k") and reports through the timer-expiry export. */
#ifndef BEDROCK_WASM_SIGNALS_H
#define BEDROCK_WASM_SIGNALS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*BedrockSignalHandler)(int);

/* The default action: the timer signals end the program. */
#define BEDROCK_SIG_DFL ((BedrockSignalHandler)0)
/* The handler that ignores a signal. */
void bedrockIgnoreSignal(int signal);
#define BEDROCK_SIG_IGN bedrockIgnoreSignal

enum { BEDROCK_SIGALRM = 14, BEDROCK_SIGVTALRM = 26, BEDROCK_SIGPROF = 27 };

/* Installs a handler; returns the previous one. */
BedrockSignalHandler bedrockSignal(int signal, BedrockSignalHandler handler);
/* Blocks or unblocks a signal; unblocking runs a pending one. */
void bedrockBlockSignal(int signal, int blocked);
/* A timer of kind 0, 1 or 2 expired: cancel it and deliver its signal. */
void bedrockTimerExpired(int kind);

#ifdef __cplusplus
}
#endif

#endif
