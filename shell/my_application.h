#ifndef SHELL_MY_APPLICATION_H_
#define SHELL_MY_APPLICATION_H_

#include <gtk/gtk.h>

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// A new application object; the caller owns the reference.
MyApplication* my_application_new(void);

G_END_DECLS

#endif  // SHELL_MY_APPLICATION_H_
