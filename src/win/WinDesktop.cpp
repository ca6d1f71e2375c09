/*
 * Sets the calling thread's sleep state and drives a task-bar button through a COM object that is
 * created once and released with its owner. When that object cannot be had, progress calls return
 * false and do nothing else.
 */
#include "win/WinDesktop.h"

#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

namespace velarix::win {

unsigned long keep_system_awake()
{
    // ES_CONTINUOUS makes the request last; without it the call would only reset the idle timer
    // once.
    return SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

unsigned long allow_sleep()
{
    return SetThreadExecutionState(ES_CONTINUOUS);
}

TaskbarProgress::TaskbarProgress(void* window) : m_window(window)
{
    // Qt has set the thread up already (S_FALSE); each success is undone once.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_com = SUCCEEDED(init);
    ITaskbarList3* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                   reinterpret_cast<void**>(&list)))) {
        if (SUCCEEDED(list->HrInit()))
            m_list = list;
        else
            list->Release();
    }
}

TaskbarProgress::~TaskbarProgress()
{
    // The interface must go before CoUninitialize, which may unload the code behind it.
    if (m_list)
        static_cast<ITaskbarList3*>(m_list)->Release();
    if (m_com)
        CoUninitialize();
}

bool TaskbarProgress::set(State state, unsigned long long done, unsigned long long total)
{
    if (!m_list)
        return false;
    auto* list = static_cast<ITaskbarList3*>(m_list);
    const HWND hwnd = static_cast<HWND>(m_window);
    if (state == State::None)
        return SUCCEEDED(list->SetProgressState(hwnd, TBPF_NOPROGRESS));
    if (FAILED(list->SetProgressState(hwnd, state == State::Error ? TBPF_ERROR : TBPF_NORMAL)))
        return false;
    // A total of 0 is passed as 1, so 0 of 0 shows as an empty bar.
    return SUCCEEDED(list->SetProgressValue(hwnd, done, total > 0 ? total : 1));
}

} // namespace velarix::win
