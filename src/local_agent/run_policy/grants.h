// Folder grants: what the person at this computer already agreed to for a folder.
#pragma once

namespace halvorns {

struct FolderGrants {};

}  // namespace halvorns
