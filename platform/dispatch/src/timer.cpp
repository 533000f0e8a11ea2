#include "tarvo/dispatch/timer.h"

#include <atomic>
#include <mutex>

#include "main_source.h"

namespace tarvo::dispatch {

struct Timer::State {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> fired{false};
    Queue* target = nullptr; // null: run on the main context directly
    Task once;
    std::function<void()> tick;
    std::mutex sourceMutex;
    detail::MainSource source;
};

namespace {

using State = Timer::State;

guint milliseconds(std::chrono::milliseconds delay)
{
    return static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count()));
}

Queue* targetOrNull(Queue& target)
{
    return &target == &mainQueue() ? nullptr : &target;
}

bool fireOnce(const std::shared_ptr<State>& state)
{
    if (state->cancelled)
        return false;
    state->fired = true;
    if (!state->target) {
        detail::runGuarded(state->once, "main");
    } else {
        state->target->async([state, task = std::move(state->once)]() mutable {
            if (!state->cancelled)
                task();
        });
    }
    return false;
}

bool fireTick(const std::shared_ptr<State>& state)
{
    if (state->cancelled)
        return false;
    if (!state->target) {
        state->tick();
    } else {
        state->target->async([state] {
            if (!state->cancelled)
                state->tick();
        });
    }
    return !state->cancelled;
}

} // namespace

Timer::Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Timer::~Timer()
{
    cancel();
}

Timer::Timer(Timer&&) noexcept = default;

Timer& Timer::operator=(Timer&& other) noexcept
{
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Timer Timer::once(std::chrono::milliseconds delay, Task task)
{
    return once(delay, mainQueue(), std::move(task));
}

Timer Timer::once(std::chrono::milliseconds delay, Queue& target, Task task)
{
    auto state = std::make_shared<State>();
    state->target = targetOrNull(target);
    state->once = std::move(task);
    std::lock_guard lock(state->sourceMutex);
    state->source =
        detail::attachSource(g_timeout_source_new(milliseconds(delay)), [state] { return fireOnce(state); });
    return Timer(state);
}

Timer Timer::repeating(std::chrono::milliseconds interval, std::function<void()> tick)
{
    return repeating(interval, mainQueue(), std::move(tick));
}

Timer Timer::repeating(std::chrono::milliseconds interval, Queue& target, std::function<void()> tick)
{
    auto state = std::make_shared<State>();
    state->target = targetOrNull(target);
    state->tick = std::move(tick);
    std::lock_guard lock(state->sourceMutex);
    state->source =
        detail::attachSource(g_timeout_source_new(milliseconds(interval)), [state] { return fireTick(state); });
    return Timer(state);
}

void Timer::cancel()
{
    if (!state_)
        return;
    state_->cancelled = true;
    std::lock_guard lock(state_->sourceMutex);
    state_->source.reset(); // also drops the source's hold on the state
}

bool Timer::active() const
{
    return state_ && !state_->cancelled && !state_->fired;
}

} // namespace tarvo::dispatch
