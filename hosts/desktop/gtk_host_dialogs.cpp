// Blocking dialogs: the message box and the folder picker, shown on the main thread while the
// calling thread waits for the answer.
#include "gtk_host.h"

#include <future>

namespace halvorns::desktop {

// Posts the dialog's construction to the main thread and waits on a future that the response
// handler fulfils. Returns the label of the pressed button, or nothing when the dialog is closed
// without one.
std::optional<std::string> GtkHost::message_box(const MessageBox& box) {
    // std::function needs a copyable closure and a promise can't be copied, so it is shared
    // between the closure and the handler's state.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    run_on_main([this, box, answer] {
        // The body goes through "%s" so that percent signs in it are not read as format
        // directives.
        GtkWidget* dialog = gtk_message_dialog_new(
            window_, window_ ? GTK_DIALOG_MODAL : GtkDialogFlags(0),
            box.icon == MessageBox::Icon::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
            GTK_BUTTONS_NONE, "%s", box.body.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
        for (std::size_t i = 0; i < box.buttons.size(); ++i) {
            // A plain label: the texts are shown exactly, underscores included.
            GtkWidget* button = gtk_button_new_with_label(box.buttons[i].c_str());
            // GTK 3 widgets start hidden, and presenting the dialog does not show a button added
            // this way.
            gtk_widget_show(button);
            // The index doubles as the response id: with buttons Yes and No, pressing No responds
            // 1. GTK's own ids, such as the one for closing the window, are negative and fail the
            // range check below.
            gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<gint>(i));
        }
        // Holds its own copy of the labels because the posted closure is gone by the time the user
        // answers.
        struct State {
            std::vector<std::string> buttons;
            std::shared_ptr<std::promise<std::optional<std::string>>> answer;
        };
        connect_owned(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                auto* s = static_cast<State*>(data);
                std::optional<std::string> label;
                if (response >= 0 && static_cast<std::size_t>(response) < s->buttons.size()) {
                    label = s->buttons[static_cast<std::size_t>(response)];
                }
                // Answer first, then destroy: the dialog's signal connection owns this state.
                // Destroying it also ends further responses, and a promise accepts just one value.
                s->answer->set_value(label);
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            std::make_unique<State>(State{box.buttons, answer}));
        gtk_window_present(GTK_WINDOW(dialog));
    });
    return future.get();
}

// Works as message_box() does, with a path as the answer. Cancelling, closing the dialog and
// choosing a folder that has no local path all return nothing.
std::optional<std::string> GtkHost::pick_folder(const std::string& title) {
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    run_on_main([this, title, answer] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
            GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        using Answer = std::shared_ptr<std::promise<std::optional<std::string>>>;
        connect_owned(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                auto& promise = *static_cast<Answer*>(data);
                std::optional<std::string> path;
                if (response == GTK_RESPONSE_ACCEPT) {
                    // GLib allocates the name for the caller; the handle frees it once it has been
                    // copied into the path.
                    if (const g_str_ptr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))})
                        path = name.get();
                }
                promise->set_value(path);
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            std::make_unique<Answer>(answer));
        // The dialog is shown without blocking the main loop; the waiting is done by the caller on
        // the future.
        gtk_window_present(GTK_WINDOW(dialog));
    });
    return future.get();
}

}  // namespace halvorns::desktop
