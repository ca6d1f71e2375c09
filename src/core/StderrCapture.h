#pragma once

#include <QString>

#include <mutex>

namespace velarix::core {

// While it lives, what C code writes to standard error (libxlsxwriter's English "[ERROR] ..."
// lines) goes to a private temporary file instead of the terminal; at its end each line goes to
// the support log as a diagnostic, after `source`. One at a time in the process: other threads wait; one inside another takes what the inner leaves.
// Without a standard error to take (a Windows program without a console) it does nothing.
class StderrCapture {
public:
    explicit StderrCapture(QString source);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

private:
    std::unique_lock<std::recursive_mutex> m_lock;
    QString m_source;
    int m_saved = -1; // the standard error taken over; -1: nothing taken
    int m_file = -1;
};

} // namespace velarix::core
