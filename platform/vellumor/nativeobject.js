// Native half of the page bridge: window._nimboNativeObject.h5InvokeNative hands one
// text to the browser process over the web channel. Frames of the same origin share
// the top window's object; frames of another origin get none.
(function () {
    'use strict';
    var nativeObject = null;
    if (window.top !== window) {
        try {
            nativeObject = window.parent._nimboNativeObject || null;
        } catch (e) {
            nativeObject = null;
        }
    } else if (typeof qt !== 'undefined' && qt.webChannelTransport) {
        var target = null;
        var queue = [];
        new QWebChannel(qt.webChannelTransport, function (channel) {
            target = channel.objects._nimboNative;
            var pending = queue;
            queue = null;
            for (var i = 0; i < pending.length; ++i)
                target.h5InvokeNative(pending[i]);
        });
        nativeObject = {};
        Object.defineProperty(nativeObject, 'h5InvokeNative', {
            value: function (text) {
                if (arguments.length === 0)
                    return;
                text = String(text);
                if (target)
                    target.h5InvokeNative(text);
                else
                    queue.push(text);
            },
            writable: false, configurable: false, enumerable: true
        });
        Object.freeze(nativeObject);
    }
    if (nativeObject) {
        Object.defineProperty(window, '_nimboNativeObject', {
            value: nativeObject, writable: false, configurable: false, enumerable: false
        });
    }
})();
