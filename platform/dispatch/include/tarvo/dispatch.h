#pragma once
// Queues, timers and event sources for the whole program.
#include "tarvo/dispatch/file_watch.h"
#include "tarvo/dispatch/process_watch.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/signal_watch.h"
#include "tarvo/dispatch/task.h"
#include "tarvo/dispatch/timer.h"
