/*
 * Shows message boxes and the folder picker through the Windows shell, each call blocking until
 * the dialog closes. Both methods take UTF-8 text, widen it for the system and give UTF-8 back;
 * nullopt covers a cancelled dialog and a failed one alike. The class holds no state, but the
 * folder picker needs COM started on the calling thread.
 */
#include "dialogs.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>
#include <shobjidl.h>

#include <vector>

#include "com.h"
#include "wide.h"

namespace halvorns::windows {
namespace {

// Button ids of a task dialog: kFirstButton + the button's index.
constexpr int kFirstButton = 100;

class SystemDialogs final : public DialogSink {
  public:
    std::optional<std::string> message_box(HWND owner, const MessageBox& box) override {
        const std::wstring title = widen_shown(box.title);
        const std::wstring body = widen_shown(box.body);
        std::vector<std::wstring> labels;
        // All labels are widened before the buttons take pointers into them: growing the vector
        // afterwards could move the strings and leave those pointers dangling. The labels must
        // also live until the dialog returns.
        for (const std::string& label : box.buttons) labels.push_back(widen_shown(label));
        std::vector<TASKDIALOG_BUTTON> buttons;
        for (std::size_t i = 0; i < labels.size(); ++i)
            buttons.push_back({kFirstButton + static_cast<int>(i), labels[i].c_str()});
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hwndParent = owner;
        // Closing the dialog by its close box or Escape answers nothing.
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        config.pszWindowTitle = title.c_str();
        config.pszMainIcon =
            box.icon == MessageBox::Icon::warning ? TD_WARNING_ICON : TD_INFORMATION_ICON;
        config.pszContent = body.c_str();
        config.cButtons = static_cast<UINT>(buttons.size());
        config.pButtons = buttons.empty() ? nullptr : buttons.data();
        config.nDefaultButton = kFirstButton;
        int chosen = 0;
        if (FAILED(::TaskDialogIndirect(&config, &chosen, nullptr, nullptr))) return std::nullopt;
        // With three buttons the ids are 100 to 102: 101 gives index 1, while IDCANCEL, which is
        // 2, gives -98 and so no answer.
        const int index = chosen - kFirstButton;
        if (index < 0 || static_cast<std::size_t>(index) >= box.buttons.size()) return std::nullopt;
        return box.buttons[static_cast<std::size_t>(index)];
    }

    std::optional<std::string> pick_folder(HWND owner, const std::string& title) override {
        Com<IFileOpenDialog> dialog;
        if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFileOpenDialog, dialog.out_void())) ||
            !dialog) {
            return std::nullopt;
        }
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        // Adds to the dialog's own options instead of replacing them; FOS_FORCEFILESYSTEM limits
        // the choice to items with a file system path, which GetDisplayName asks for below.
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        const std::wstring wide_title = widen_shown(title);
        dialog->SetTitle(wide_title.c_str());
        if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled too
        Com<IShellItem> item;
        if (FAILED(dialog->GetResult(item.out())) || !item) return std::nullopt;
        LPWSTR path = nullptr;
        if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
        return take_string(path);
    }
};

}  // namespace

std::unique_ptr<DialogSink> system_dialogs() {
    return std::make_unique<SystemDialogs>();
}

}  // namespace halvorns::windows
