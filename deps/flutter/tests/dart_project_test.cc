/*
 * Tests the entrypoint arguments of FlDartProject. They check that a new project has none, that
 * setting a vector stores the project's own deep copy, that an empty vector stays distinct from
 * null, and that handing the project back its own vector keeps the arguments. The Arguments helper
 * turns the stored NULL-terminated vector into strings for comparison.
 */
#include <gtest/gtest.h>

#include <flutter_linux/flutter_linux.h>

#include <string>
#include <vector>

namespace {

// Walks the stored vector up to its NULL terminator, so it needs a non-null vector to have been
// set; a null one is dereferenced at once.
std::vector<std::string> Arguments(FlDartProject* project) {
  std::vector<std::string> arguments;
  for (gchar** arg = fl_dart_project_get_dart_entrypoint_arguments(project); *arg != nullptr; ++arg)
    arguments.push_back(*arg);
  return arguments;
}

TEST(DartProjectTest, HasNoArgumentsUntilSet) {
  FlDartProject* project = fl_dart_project_new();
  EXPECT_EQ(fl_dart_project_get_dart_entrypoint_arguments(project), nullptr);
  g_object_unref(project);
}

TEST(DartProjectTest, KeepsItsOwnCopyOfTheArguments) {
  FlDartProject* project = fl_dart_project_new();
  // The trailing empty string checks that the copy keeps zero-length entries rather than stopping
  // at them.
  const gchar* original[] = {"--flag", "value", "", nullptr};
  gchar** argv = g_strdupv(const_cast<gchar**>(original));

  fl_dart_project_set_dart_entrypoint_arguments(project, argv);
  gchar** kept = fl_dart_project_get_dart_entrypoint_arguments(project);
  EXPECT_NE(kept, argv);
  // Each string must be a fresh allocation as well as the vector itself, so the copy is deep and
  // not a copy of pointers.
  for (int i = 0; argv[i] != nullptr; ++i) EXPECT_NE(kept[i], argv[i]);

  // The caller changes and frees its vector; the project's stays as given.
  argv[0][0] = 'X';
  g_strfreev(argv);
  EXPECT_EQ(Arguments(project), (std::vector<std::string>{"--flag", "value", ""}));
  g_object_unref(project);
}

TEST(DartProjectTest, EmptyStaysEmptyAndNullStaysNull) {
  FlDartProject* project = fl_dart_project_new();
  gchar* empty[] = {nullptr};
  fl_dart_project_set_dart_entrypoint_arguments(project, empty);
  // An empty vector holds only its terminator, and the project must keep it as a non-null vector
  // rather than collapse it to null.
  ASSERT_NE(fl_dart_project_get_dart_entrypoint_arguments(project), nullptr);
  EXPECT_TRUE(Arguments(project).empty());

  fl_dart_project_set_dart_entrypoint_arguments(project, nullptr);
  EXPECT_EQ(fl_dart_project_get_dart_entrypoint_arguments(project), nullptr);
  g_object_unref(project);
}

TEST(DartProjectTest, SettingItsOwnVectorAgainKeepsTheArguments) {
  FlDartProject* project = fl_dart_project_new();
  const gchar* original[] = {"a", "b", nullptr};
  fl_dart_project_set_dart_entrypoint_arguments(project, const_cast<gchar**>(original));
  // Passes the project's stored vector back to its own setter, so the new contents must be copied
  // before the old vector is released.
  fl_dart_project_set_dart_entrypoint_arguments(
      project, fl_dart_project_get_dart_entrypoint_arguments(project));
  EXPECT_EQ(Arguments(project), (std::vector<std::string>{"a", "b"}));
  g_object_unref(project);
}

}  // namespace
