// The registry of folders the page has validated, picked or prepared.
#pragma once

namespace halvorns {

struct FolderRegistry {};

}  // namespace halvorns
