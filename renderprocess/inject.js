// Page side of the native bridge: window._nimbo. Calls to native methods leave as
// one JSON text through window._nimboNativeObject.h5InvokeNative; native code calls
// page functions and answers calls through window._nimbo.invokeH5.
(function () {
    'use strict';

    var ZyJSBridge = {
        createNew: function (win) {
            var bridge = {
                methodHandler: {},
                responseCallbacks: {},
                mid: 1
            };

            function doInvokeNative(type, message) {
                var text = JSON.stringify({ type: type, message: message });
                var nativeObject = win._nimboNativeObject;
                if (nativeObject && typeof nativeObject.h5InvokeNative === 'function') {
                    nativeObject.h5InvokeNative(text);
                    return;
                }
                var handlers = win.webkit && win.webkit.messageHandlers;
                var post = handlers && handlers._nimboNativeObject;
                if (post && typeof post.postMessage === 'function')
                    post.postMessage(text);
            }

            function nextMid() {
                bridge.mid += 1;
                return bridge.mid;
            }

            function doSend(message, callback) {
                if (typeof callback === 'function') {
                    var key = message.method;
                    if (message.once) {
                        var mid = nextMid();
                        key += String(mid);
                        message.mid = mid;
                    }
                    bridge.responseCallbacks[key] = callback;
                }
                doInvokeNative('method', message);
            }

            function send(once, args) {
                var data = {};
                var callback;
                if (args.length >= 3) {
                    data = args[1];
                    callback = args[2];
                } else if (args.length === 2) {
                    if (typeof args[1] === 'function')
                        callback = args[1];
                    else
                        data = args[1];
                }
                if (data === undefined)
                    data = {};
                doSend({ method: String(args[0]), data: data, once: once ? 1 : 0 }, callback);
            }

            // Absent answers become {}; false, 0 and "" are answers of their own.
            function answerValue(value) {
                return value === undefined || value === null ? {} : value;
            }

            bridge.registerMethod = function (name, handler) {
                if (handler)
                    bridge.methodHandler[name] = handler;
                else
                    delete bridge.methodHandler[name];
            };
            bridge.registerHandler = bridge.registerMethod;

            bridge.invokeNative = function () {
                send(false, arguments);
            };
            bridge.invokeNativeOnce = function () {
                send(true, arguments);
            };

            // The existence test has a numbered key of its own, so that a pending
            // invokeNative callback of the same method never gets its answer.
            bridge.canInvokeNative = function (name, callback) {
                if (typeof callback !== 'function')
                    return;
                var mid = nextMid();
                bridge.responseCallbacks[String(name) + String(mid)] = callback;
                doInvokeNative('invokeTest', { method: String(name), data: {}, mid: mid });
            };

            function invokeH5Method(message) {
                var handler = bridge.methodHandler[message.method];
                if (typeof handler !== 'function')
                    return;
                var hasMid = message.mid !== undefined && message.mid !== null;
                handler(message.data, function (value) {
                    var answer = { method: message.method, data: answerValue(value) };
                    if (hasMid) {
                        answer.mid = message.mid;
                        answer.once = 1;
                    }
                    doInvokeNative('handler', answer);
                });
            }

            function invokeH5Handler(message) {
                var hasMid = message.mid !== undefined && message.mid !== null;
                var key = message.method + (hasMid ? String(message.mid) : '');
                var callback = bridge.responseCallbacks[key];
                if (typeof callback !== 'function') {
                    console.error('callback name: ' + key);
                    return;
                }
                if (hasMid)
                    delete bridge.responseCallbacks[key];
                callback(message.data);
            }

            bridge.invokeH5 = function (envelope) {
                if (!envelope || !envelope.message)
                    return;
                if (envelope.type === 'method')
                    invokeH5Method(envelope.message);
                else if (envelope.type === 'handler')
                    invokeH5Handler(envelope.message);
            };

            return bridge;
        }
    };

    var win = window;
    if (win.parent === win || !win.parent) {
        if (!win._nimbo) {
            win._nimbo = ZyJSBridge.createNew(win);
            setTimeout(function () {
                var callers = win._nimboCallers;
                if (callers && typeof callers.length === 'number') {
                    for (var i = 0; i < callers.length; ++i) {
                        if (typeof callers[i] === 'function')
                            callers[i](win._nimbo);
                    }
                }
                try {
                    delete win._nimboCallers;
                } catch (e) {
                    win._nimboCallers = undefined;
                }
            }, 0);
        }
    } else {
        // Frames share the top window's bridge; a frame of another origin cannot
        // reach its parent and stays without one.
        try {
            var shared = win.parent._nimbo;
            if (shared)
                win._nimbo = shared;
        } catch (e) {
            // another origin
        }
    }
})();
