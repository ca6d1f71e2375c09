#pragma once

#include "core/UserFolders.h"

namespace velarix::core {

// What a test may set in the user's folders.
class UserFoldersTestAccess {
public:
    // Stand in for the system's standard temporary folders and the account's recorded home;
    // std::nullopt gives the system's own answer back.
    static void set_standard_folders(const std::optional<QStringList>& temp, const std::optional<QString>& account_home)
    {
        StandardFolders::stand_in(temp, account_home);
    }
};

} // namespace velarix::core
