#pragma once

// What a long run tells Windows outside its own window: keep the computer awake, and the
// task-bar button's progress. Free of Qt, so the tests under Wine call them as the program does.

namespace velarix::win {

// The calling thread's execution state: the system is kept from sleeping (the screen may still
// turn off) until allow_sleep on the same thread. Each returns the state set before, 0 when the
// call failed.
unsigned long keep_system_awake();
unsigned long allow_sleep();

// The progress shown on one window's task-bar button (ITaskbarList3). Main thread, which has
// COM set up as Qt's window thread does.
class TaskbarProgress {
public:
    enum class State { None, Normal, Error };

    // `window` is the top-level window's HWND.
    explicit TaskbarProgress(void* window);
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // False when the task bar is not there or refused (no shell, an older Windows).
    bool set(State state, unsigned long long done, unsigned long long total);

private:
    void* m_window;
    void* m_list = nullptr; // ITaskbarList3
    bool m_com = false;     // this object's CoInitializeEx, to be undone
};

} // namespace velarix::win
