/* Starts a program on the X display and reports its main window as the X
 * server sees it when the window is first mapped: title, size, icon, who draws
 * the decorations, and the program's peak memory so far. With --wm it is
 * itself a minimal window manager that announces itself under the given name
 * (or under none), the way desktop window managers do: a check window named by
 * _NET_SUPPORTING_WM_CHECK on the root window and on itself, carrying
 * _NET_WM_NAME.
 *
 * Usage: window_probe [--timeout SECONDS] [--wm NAME | --wm-without-name]
 *                     PROGRAM [ARGS...]
 * Prints "mapped: yes" and the window's properties, then ends the program;
 * or "mapped: no" and "exit-status: N" when the program exits first; or
 * "mapped: no" and "timed-out: yes" when no window is mapped in time, and
 * then kills the program, which may be stuck. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status. */
#define MWM_HINTS_DECORATIONS 2

static void announce_window_manager(Display* display, Window root, const char* name) {
  Window check = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
  Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(display, root, supporting, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check,
                  1);
  XChangeProperty(display, check, supporting, XA_WINDOW, 32, PropModeReplace,
                  (unsigned char*)&check, 1);
  if (name != NULL)
    XChangeProperty(display, check, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    (const unsigned char*)name, (int)strlen(name));
}

/* The property's items, or NULL; free with XFree. */
static unsigned char* read_property(Display* display, Window window, const char* name, Atom type,
                                    unsigned long* n_items) {
  Atom actual_type;
  int format;
  unsigned long bytes_after;
  unsigned char* data = NULL;
  *n_items = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1L << 24, False,
                         type, &actual_type, &format, n_items, &bytes_after, &data) != Success ||
      actual_type == None) {
    if (data != NULL) XFree(data);
    *n_items = 0;
    return NULL;
  }
  return data;
}

/* The program's peak resident set (VmHWM), or -1 when it cannot be read. */
static long peak_memory_kib(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* status = fopen(path, "r");
  if (status == NULL) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status) != NULL)
    if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  fclose(status);
  return kib;
}

static int64_t now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void report_window(Display* display, Window window, pid_t pid) {
  unsigned long n;
  printf("mapped: yes\n");

  unsigned char* title = read_property(display, window, "_NET_WM_NAME",
                                       XInternAtom(display, "UTF8_STRING", False), &n);
  if (title == NULL) title = read_property(display, window, "WM_NAME", XA_STRING, &n);
  printf("title: %.*s\n", (int)n, title != NULL ? (char*)title : "");
  if (title != NULL) XFree(title);

  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  printf("size: %dx%d\n", attributes.width, attributes.height);

  /* Format 32 items come back as longs. */
  long* icon = (long*)read_property(display, window, "_NET_WM_ICON", XA_CARDINAL, &n);
  if (icon != NULL && n >= 2)
    printf("icon: %ldx%ld\n", icon[0], icon[1]);
  else
    printf("icon: none\n");
  if (icon != NULL) XFree(icon);

  Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  long* hints = (long*)read_property(display, window, "_MOTIF_WM_HINTS", motif, &n);
  int client_side = hints != NULL && n >= 3 && (hints[0] & MWM_HINTS_DECORATIONS) && hints[2] == 0;
  printf("decorations: %s\n", client_side ? "client" : "window-manager");
  if (hints != NULL) XFree(hints);

  printf("peak-memory: %ld kB\n", peak_memory_kib(pid));
}

/* Serves the window manager's requests and waits for the program's first top-level window, its
 * exit or the deadline; reports which and ends the program. */
static int watch_program(Display* display, Window root, pid_t pid, int child, int timeout_seconds) {
  int64_t deadline = timeout_seconds > 0 ? now_ms() + (int64_t)timeout_seconds * 1000 : -1;
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapRequest) {
        XMapWindow(display, event.xmaprequest.window);
      } else if (event.type == ConfigureRequest) {
        XConfigureRequestEvent* request = &event.xconfigurerequest;
        XWindowChanges changes = {
            request->x,     request->y,     request->width, request->height, request->border_width,
            request->above, request->detail};
        XConfigureWindow(display, request->window, (unsigned)request->value_mask, &changes);
      } else if (event.type == MapNotify && event.xmap.event == root &&
                 !event.xmap.override_redirect) {
        report_window(display, event.xmap.window, pid);
        fflush(stdout);
        kill(pid, SIGTERM);
        waitpid(pid, NULL, 0);
        return 0;
      }
    }
    int wait_ms = -1;
    if (deadline >= 0) {
      int64_t left = deadline - now_ms();
      if (left <= 0) {
        printf("mapped: no\ntimed-out: yes\n");
        fflush(stdout);
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
        return 0;
      }
      wait_ms = (int)left;
    }
    struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {child, POLLIN, 0}};
    if (poll(fds, 2, wait_ms) <= 0) continue;
    if (fds[1].revents & POLLIN) {
      int status = 0;
      waitpid(pid, &status, 0);
      printf("mapped: no\nexit-status: %d\n",
             WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      return 0;
    }
  }
}

int main(int argc, char** argv) {
  int first = 1;
  int as_window_manager = 0;
  const char* wm_name = NULL;
  int timeout_seconds = -1; /* none: wait as long as the program runs */
  if (argc > first + 1 && strcmp(argv[first], "--timeout") == 0) {
    timeout_seconds = atoi(argv[first + 1]);
    if (timeout_seconds <= 0) timeout_seconds = 0;
    first += 2;
  }
  if (argc > first + 1 && strcmp(argv[first], "--wm") == 0) {
    as_window_manager = 1;
    wm_name = argv[first + 1];
    first += 2;
  } else if (argc > first && strcmp(argv[first], "--wm-without-name") == 0) {
    as_window_manager = 1;
    first += 1;
  }
  if (first >= argc || timeout_seconds == 0) {
    fprintf(stderr,
            "usage: %s [--timeout SECONDS] [--wm NAME | --wm-without-name] PROGRAM [ARGS...]\n",
            argv[0]);
    return 2;
  }

  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "window_probe: cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  long mask = SubstructureNotifyMask;
  if (as_window_manager) {
    announce_window_manager(display, root, wm_name);
    mask |= SubstructureRedirectMask;
  }
  XSelectInput(display, root, mask);
  XSync(display, False);

  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(ConnectionNumber(display));
    execvp(argv[first], argv + first);
    perror("window_probe: exec");
    _exit(127);
  }
  int child = (int)syscall(SYS_pidfd_open, pid, 0);
  if (pid < 0 || child < 0) {
    perror("window_probe: start");
    XCloseDisplay(display);
    return 2;
  }

  int status = watch_program(display, root, pid, child, timeout_seconds);
  XCloseDisplay(display);
  return status;
}
