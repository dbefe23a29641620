/* rtsp-peer: the GStreamer RTSP server serving one live H.264 test stream on loopback.
 *
 * rtsp-peer [--port N] [--auth none|basic|digest] [--user U] [--password P]
 *           [--in-band] [--stap] [--width W] [--height H] [--fps F] [--bitrate KBPS]
 *           [--pattern NAME] [--key-int N] [--watch-stdin]
 *
 * --port 0 (the default) takes a free port. When the server listens, one line
 * "READY rtsp://127.0.0.1:<port>/test" goes to standard output. SIGTERM or SIGINT ends it.
 * --in-band repeats SPS/PPS before every key frame (config-interval=-1); --stap bundles
 * them into STAP-A packets (aggregate-mode=zero-latency). --watch-stdin ends it at the end of its
 * standard input too: the test launcher keeps the pipe's other end, so the server never outlives
 * the test, even a killed one. */

#define _GNU_SOURCE 1 /* close_range */
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

static gboolean on_signal(gpointer loop) {
  g_main_loop_quit((GMainLoop*)loop);
  return G_SOURCE_REMOVE;
}

static gboolean on_stdin(gint fd, GIOCondition condition, gpointer loop) {
  char buf[256];
  if ((condition & G_IO_IN) && read(fd, buf, sizeof buf) > 0) return G_SOURCE_CONTINUE;
  g_main_loop_quit((GMainLoop*)loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  // A test that dies must not leave its peer running, nor let the peer hold whatever the test
  // had open (a lock file held by the shell that ran the tests was one such).
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return 0;
  close_range(3, ~0U, 0);
  const char* port = "0";
  const char* auth_mode = "none";
  const char* user = "user";
  const char* password = "password";
  const char* pattern = "ball";
  int watch_stdin = 0;
  int in_band = 0, stap = 0, width = 320, height = 240, fps = 30, bitrate = 1000, key_int = 25;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : NULL;
    if (!strcmp(a, "--in-band")) {
      in_band = 1;
    } else if (!strcmp(a, "--stap")) {
      stap = 1;
    } else if (!strcmp(a, "--watch-stdin")) {
      watch_stdin = 1;
    } else if (v == NULL) {
      fprintf(stderr, "rtsp-peer: option %s needs a value\n", a);
      return 2;
    } else {
      ++i;
      if (!strcmp(a, "--port"))
        port = v;
      else if (!strcmp(a, "--auth"))
        auth_mode = v;
      else if (!strcmp(a, "--user"))
        user = v;
      else if (!strcmp(a, "--password"))
        password = v;
      else if (!strcmp(a, "--pattern"))
        pattern = v;
      else if (!strcmp(a, "--width"))
        width = atoi(v);
      else if (!strcmp(a, "--height"))
        height = atoi(v);
      else if (!strcmp(a, "--fps"))
        fps = atoi(v);
      else if (!strcmp(a, "--bitrate"))
        bitrate = atoi(v);
      else if (!strcmp(a, "--key-int"))
        key_int = atoi(v);
      else {
        fprintf(stderr, "rtsp-peer: unknown option %s\n", a);
        return 2;
      }
    }
  }

  gst_init(&argc, &argv);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, "127.0.0.1");
  gst_rtsp_server_set_service(server, port);

  char launch[1024];
  snprintf(launch, sizeof launch,
           "( videotestsrc is-live=1 pattern=%s ! video/x-raw,width=%d,height=%d,framerate=%d/1 ! "
           "x264enc tune=zerolatency speed-preset=ultrafast bitrate=%d key-int-max=%d ! "
           "video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=%d aggregate-mode=%s )",
           pattern, width, height, fps, bitrate, key_int, in_band ? -1 : 0, stap ? "zero-latency" : "none");
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch);
  gst_rtsp_media_factory_set_shared(factory, FALSE);

  if (strcmp(auth_mode, "none") != 0) {
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", NULL);
    if (!strcmp(auth_mode, "basic")) {
      gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
      gchar* basic = gst_rtsp_auth_make_basic(user, password);
      gst_rtsp_auth_add_basic(auth, basic, token);
      g_free(basic);
    } else if (!strcmp(auth_mode, "digest")) {
      gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
      gst_rtsp_auth_add_digest(auth, user, password, token);
    } else {
      fprintf(stderr, "rtsp-peer: unknown auth mode %s\n", auth_mode);
      return 2;
    }
    gst_rtsp_token_unref(token);
    gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                    GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, NULL);
    gst_rtsp_server_set_auth(server, auth);
    g_object_unref(auth);
  }

  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  gst_rtsp_mount_points_add_factory(mounts, "/test", factory);
  g_object_unref(mounts);

  if (gst_rtsp_server_attach(server, NULL) == 0) {
    fprintf(stderr, "rtsp-peer: cannot listen on 127.0.0.1:%s\n", port);
    return 1;
  }
  printf("READY rtsp://127.0.0.1:%d/test\n", gst_rtsp_server_get_bound_port(server));
  fflush(stdout);

  g_unix_signal_add(SIGTERM, on_signal, loop);
  g_unix_signal_add(SIGINT, on_signal, loop);
  if (watch_stdin) g_unix_fd_add(0, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, loop);
  g_main_loop_run(loop);
  g_object_unref(server);
  g_main_loop_unref(loop);
  return 0;
}
