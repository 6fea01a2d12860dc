/*
 * Runs the application with the process arguments and returns its status.
 */
#include "my_application.h"
#include "scoped_owner.h"

int main(int argc, char** argv) {
  ScopedObject<MyApplication> app(my_application_new());
  return g_application_run(G_APPLICATION(app.get()), argc, argv);
}
