// nuvolarium-webview: the editor page's web view, in a process of its own.
//
// The editor starts this program, embeds the GtkPlug whose window id it reports, and talks to it
// over the program's standard input and output: one JSON object per line in each direction.
//
//   to the editor    {"t":"window","id":N}                       first line: the plug to embed
//                    {"t":"req","id":N,"path":"/index.html"}     the page asks for a resource
//                    {"t":"emit","m":{"e":"nvl","d":{...}}}      the page called emitEvent
//   from the editor  {"t":"res","id":N,"mime":"...","data":"…"}  the resource, base64; without
//                                                                "data": not found
//                    {"t":"event","e":"nvlParams","d":{...}}     an event for the page
//
// The page is only ever served from the editor through the "nvl" scheme; every other address
// is refused. The program ends when its input closes or its parent dies.

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <unordered_map>

namespace
{
constexpr const char* kPageAddress = "nvl://app/";
constexpr size_t kMaxPageMessageBytes = 256 * 1024; // far above any command the page sends
constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;  // the page itself travels in one line

// The page's side of the bridge, present before any of the page's own scripts run.
constexpr const char* kShim = R"JS((() => {
  if (window.__JUCE__) return;
  const handler = window.webkit.messageHandlers.nvl;
  const listeners = new Map();
  let nextId = 1;
  const backend = {
    emitEvent(eventId, object) {
      handler.postMessage(JSON.stringify({ e: String(eventId), d: object === undefined ? null : object }));
    },
    addEventListener(eventId, fn) {
      const key = String(eventId);
      if (!listeners.has(key)) listeners.set(key, new Map());
      const id = nextId++;
      listeners.get(key).set(id, fn);
      return [key, id];
    },
    removeEventListener(token) {
      if (Array.isArray(token)) listeners.get(String(token[0]))?.delete(token[1]);
    },
  };
  Object.defineProperty(window, '__JUCE__', { value: Object.freeze({ backend: Object.freeze(backend) }) });
  Object.defineProperty(window, '__nvlDeliver', {
    value: text => {
      let batch;
      try { batch = JSON.parse(text); } catch { return; }
      if (!Array.isArray(batch)) return;
      for (const { e, d } of batch)
        for (const fn of [...(listeners.get(e)?.values() ?? [])]) {
          try { fn(d); } catch (err) { setTimeout(() => { throw err; }); }
        }
    },
  });
})();)JS";

struct Helper
{
    int out = -1; // our private copy of the channel to the editor
    WebKitWebView* view = nullptr;
    JSCContext* json = nullptr; // parses and writes JSON for us, apart from the page
    std::string inBuffer;
    guint64 nextRequest = 1;
    std::unordered_map<guint64, WebKitURISchemeRequest*> requests;

    // Events for the page wait here while the page is still busy with the previous batch, so a
    // slow page receives fewer, larger batches and only the newest scope frame of each.
    std::string pendingEvents;
    std::string pendingScope;
    bool delivering = false;
};

Helper helper;

void writeLine (const std::string& line)
{
    std::string framed = line;
    framed += '\n';
    const char* p = framed.data();
    size_t left = framed.size();
    while (left > 0)
    {
        const ssize_t n = write (helper.out, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            gtk_main_quit(); // the editor is gone
            return;
        }
        p += n;
        left -= (size_t) n;
    }
}

std::string toJson (JSCValue* value)
{
    char* text = jsc_value_to_json (value, 0);
    std::string result = text != nullptr ? text : "null";
    g_free (text);
    return result;
}

std::string quoted (const char* text)
{
    JSCValue* value = jsc_value_new_string (helper.json, text);
    auto result = toJson (value);
    g_object_unref (value);
    return result;
}

// --- Page to editor --------------------------------------------------------------------------

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;
    char* text = jsc_value_to_string (value);
    // Anything the page posts is parsed and written anew, so a line is always one JSON object.
    if (text != nullptr && strlen (text) <= kMaxPageMessageBytes)
    {
        JSCValue* message = jsc_value_new_from_json (helper.json, text);
        if (message != nullptr && jsc_value_is_object (message) && ! jsc_value_is_array (message))
            writeLine ("{\"t\":\"emit\",\"m\":" + toJson (message) + "}");
        if (message != nullptr)
            g_object_unref (message);
        jsc_context_clear_exception (helper.json);
    }
    g_free (text);
}

void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const char* path = webkit_uri_scheme_request_get_path (request);
    const guint64 id = helper.nextRequest++;
    helper.requests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    writeLine ("{\"t\":\"req\",\"id\":" + std::to_string (id) + ",\"path\":" + quoted (path != nullptr ? path : "") + "}");
}

// --- Editor to page --------------------------------------------------------------------------

std::string stringProperty (JSCValue* object, const char* name)
{
    std::string result;
    JSCValue* value = jsc_value_object_get_property (object, name);
    if (value != nullptr && jsc_value_is_string (value))
    {
        char* text = jsc_value_to_string (value);
        result = text;
        g_free (text);
    }
    if (value != nullptr)
        g_object_unref (value);
    return result;
}

void answerRequest (JSCValue* message)
{
    JSCValue* idValue = jsc_value_object_get_property (message, "id");
    const double idNumber = jsc_value_is_number (idValue) ? jsc_value_to_double (idValue) : 0.0;
    g_object_unref (idValue);
    const auto found = helper.requests.find ((guint64) idNumber);
    if (found == helper.requests.end())
        return;
    WebKitURISchemeRequest* request = found->second;
    helper.requests.erase (found);

    const auto data = stringProperty (message, "data");
    if (jsc_value_object_has_property (message, "data"))
    {
        gsize length = 0;
        guchar* bytes = g_base64_decode (data.c_str(), &length);
        GInputStream* stream = g_memory_input_stream_new_from_data (bytes, (gssize) length, g_free);
        const auto mime = stringProperty (message, "mime");
        webkit_uri_scheme_request_finish (request, stream, (gint64) length, mime.c_str());
        g_object_unref (stream);
    }
    else
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
    }
    g_object_unref (request);
}

void deliverEvents();

void onDelivered (GObject* view, GAsyncResult* result, gpointer)
{
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish (WEBKIT_WEB_VIEW (view), result, nullptr))
        g_object_unref (value);
    helper.delivering = false;
    deliverEvents();
}

// The page parses the batch itself, as one JSON text handed over as a string: nothing the
// editor sends is ever compiled as script, and the helper need not parse the events at all.
void deliverEvents()
{
    if (helper.delivering || (helper.pendingEvents.empty() && helper.pendingScope.empty()))
        return;
    std::string batch = "[" + helper.pendingEvents;
    if (! helper.pendingScope.empty())
        batch += (helper.pendingEvents.empty() ? "" : ",") + helper.pendingScope;
    batch += "]";
    helper.pendingEvents.clear();
    helper.pendingScope.clear();

    GVariantDict arguments;
    g_variant_dict_init (&arguments, nullptr);
    g_variant_dict_insert_value (&arguments, "batch", g_variant_new_string (batch.c_str()));
    helper.delivering = true;
    webkit_web_view_call_async_javascript_function (helper.view, "window.__nvlDeliver && window.__nvlDeliver(batch)", -1,
                                                    g_variant_dict_end (&arguments), nullptr, nullptr, nullptr,
                                                    onDelivered, nullptr);
}

bool startsWith (const std::string& text, size_t at, const char* prefix)
{
    return text.compare (at, strlen (prefix), prefix) == 0;
}

// Handles every complete line. Events are passed on as they came (the editor writes each as one
// object beginning with its type); of the scope frames only the newest is kept.
void handleLines()
{
    size_t start = 0;
    for (size_t end; (end = helper.inBuffer.find ('\n', start)) != std::string::npos; start = end + 1)
    {
        if (startsWith (helper.inBuffer, start, "{\"t\":\"event\",\"e\":\"nvlScope\","))
        {
            helper.pendingScope.assign (helper.inBuffer, start, end - start);
            continue;
        }
        if (startsWith (helper.inBuffer, start, "{\"t\":\"event\","))
        {
            if (! helper.pendingEvents.empty())
                helper.pendingEvents += ',';
            helper.pendingEvents.append (helper.inBuffer, start, end - start);
            continue;
        }
        const std::string line = helper.inBuffer.substr (start, end - start);
        JSCValue* message = jsc_value_new_from_json (helper.json, line.c_str());
        jsc_context_clear_exception (helper.json);
        if (message == nullptr)
            continue;
        if (jsc_value_is_object (message) && stringProperty (message, "t") == "res")
            answerRequest (message);
        g_object_unref (message);
    }
    helper.inBuffer.erase (0, start);
    if (helper.inBuffer.size() > kMaxLineBytes)
        helper.inBuffer.clear();
    deliverEvents();
}

gboolean onInput (GIOChannel*, GIOCondition condition, gpointer)
{
    char chunk[65536];
    if ((condition & G_IO_IN) != 0)
    {
        const ssize_t n = read (STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0)
        {
            helper.inBuffer.append (chunk, (size_t) n);
            handleLines();
            return G_SOURCE_CONTINUE;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return G_SOURCE_CONTINUE;
    }
    gtk_main_quit(); // the editor closed its end, or died
    return G_SOURCE_REMOVE;
}

// --- The view --------------------------------------------------------------------------------

bool isOurAddress (const char* uri)
{
    return uri != nullptr && (strcmp (uri, "nvl://app") == 0 || strncmp (uri, kPageAddress, strlen (kPageAddress)) == 0);
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isOurAddress (uri))
        webkit_policy_decision_use (decision);
    else
        webkit_policy_decision_ignore (decision);
    return TRUE;
}

GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer)
{
    webkit_web_view_load_uri (view, kPageAddress); // the page announces itself again
}

gchar* readTestScript (const char* path)
{
    gchar* text = nullptr;
    if (path != nullptr && ! g_file_get_contents (path, &text, nullptr, nullptr))
        text = nullptr;
    return text;
}

WebKitWebView* makeView (const char* dataFolder, const char* testScriptPath)
{
    gchar* cacheFolder = g_build_filename (dataFolder, "cache", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new ("base-data-directory", dataFolder,
                                                                      "base-cache-directory", cacheFolder, nullptr);
    g_free (cacheFolder);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager (data);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (context, "nvl", onSchemeRequest, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure (webkit_web_context_get_security_manager (context), "nvl");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* shim = webkit_user_script_new (kShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (content, shim);
    webkit_user_script_unref (shim);
    // Tests play the page from inside it; the editor never passes a script.
    if (gchar* testScript = readTestScript (testScriptPath))
    {
        WebKitUserScript* script = webkit_user_script_new (testScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script (content, script);
        webkit_user_script_unref (script);
        g_free (testScript);
    }
    g_signal_connect (content, "script-message-received::nvl", G_CALLBACK (onScriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler (content, "nvl");

    WebKitSettings* settings = webkit_settings_new_with_settings ("enable-developer-extras", FALSE,
                                                                  "enable-write-console-messages-to-stdout", FALSE,
                                                                  "javascript-can-access-clipboard", TRUE,
                                                                  "enable-html5-local-storage", TRUE,
                                                                  // Without a GPU, GL compositing goes through
                                                                  // Mesa's software rasterizer: it paints, but
                                                                  // costs most of a core even with the page at
                                                                  // rest. The page needs none of it.
                                                                  "hardware-acceleration-policy",
                                                                  WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);

    auto* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref (settings);
    g_object_unref (content);
    g_object_unref (context);
    g_object_unref (data);

    GdkRGBA background { 0x0e / 255.0, 0x0f / 255.0, 0x10 / 255.0, 1.0 }; // no light flash before the page paints
    webkit_web_view_set_background_color (view, &background);
    g_signal_connect (view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (view, "create", G_CALLBACK (onCreate), nullptr);
    g_signal_connect (view, "context-menu", G_CALLBACK (onContextMenu), nullptr);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);
    return view;
}
} // namespace

int main (int argc, char** argv)
{
    // Die with the editor: a signal when the parent goes, and the closed input as a second sign.
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        return 1;
    signal (SIGPIPE, SIG_IGN);

    // Libraries may print to standard output; keep that channel for the editor alone.
    helper.out = dup (STDOUT_FILENO);
    dup2 (STDERR_FILENO, STDOUT_FILENO);

    const char* dataFolder = nullptr;
    const char* testScript = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (strcmp (argv[i], "--data") == 0)
            dataFolder = argv[i + 1];
        else if (strcmp (argv[i], "--test-script") == 0)
            testScript = argv[i + 1];
    }
    if (dataFolder == nullptr)
    {
        fprintf (stderr, "usage: nuvolarium-webview --data FOLDER [--test-script FILE]\n");
        return 2;
    }

    gdk_set_allowed_backends ("x11"); // the plug is an X11 window
    if (! gtk_init_check (&argc, &argv))
        return 3;

    helper.view = makeView (dataFolder, testScript);

    GtkWidget* plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (helper.view));
    g_signal_connect (plug, "destroy", G_CALLBACK (gtk_main_quit), nullptr);
    gtk_widget_show_all (plug);
    writeLine ("{\"t\":\"window\",\"id\":" + std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (plug))) + "}");

    GIOChannel* input = g_io_channel_unix_new (STDIN_FILENO);
    g_io_add_watch (input, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    g_io_channel_unref (input);

    webkit_web_view_load_uri (helper.view, kPageAddress);
    // A JavaScriptCore context of our own made before the view has loaded stalls the view's
    // first navigation, so it comes last.
    helper.json = jsc_context_new();
    gtk_main();
    return 0;
}
