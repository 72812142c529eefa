// The page-side bridge script in a bare script context: a window object whose
// native object records every text the page sends.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const source = fs.readFileSync(path.join(__dirname, '..', '..', 'renderprocess', 'inject.js'), 'utf8');

function makeWindow(options = {}) {
    const sent = [];
    const errors = [];
    const timers = [];
    const win = {
        console: { error: (t) => errors.push(t), log() {} },
        setTimeout: (fn) => { timers.push(fn); return timers.length; },
        JSON,
    };
    win.window = win;
    win.parent = options.parent || win;
    if (!options.noNative)
        win._nimboNativeObject = { h5InvokeNative: (text) => sent.push(JSON.parse(text)) };
    if (options.callers)
        win._nimboCallers = options.callers;
    const context = vm.createContext(win);
    vm.runInContext(source, context, { filename: 'inject.js' });
    const runTimers = () => { while (timers.length) timers.shift()(); };
    return { win, sent, errors, runTimers };
}

test('leaves only the bridge on the window', () => {
    const { win } = makeWindow();
    assert.strictEqual(typeof win._nimbo, 'object');
    assert.strictEqual(win.ZyJSBridge, undefined);
    for (const op of ['invokeNative', 'invokeNativeOnce', 'canInvokeNative', 'registerMethod',
                      'registerHandler', 'invokeH5'])
        assert.strictEqual(typeof win._nimbo[op], 'function', op);
});

test('argument forms of invokeNative and invokeNativeOnce', () => {
    const cases = [
        { args: ['a_HN_x'], once: 0, data: {}, stored: [] },
        { args: ['a_HN_x', { k: 1 }], once: 0, data: { k: 1 }, stored: [] },
        { args: ['a_HN_x', false], once: 0, data: false, stored: [] },
        { args: ['a_HN_x', () => {}], once: 0, data: {}, stored: ['a_HN_x'] },
        { args: ['a_HN_x', { k: 2 }, () => {}], once: 0, data: { k: 2 }, stored: ['a_HN_x'] },
        { args: ['a_HN_x', { k: 3 }, () => {}], once: 1, data: { k: 3 }, stored: ['a_HN_x2'], mid: 2 },
        { args: ['a_HN_x', { k: 4 }], once: 1, data: { k: 4 }, stored: [] },
    ];
    for (const c of cases) {
        const { win, sent } = makeWindow();
        const fn = c.once ? win._nimbo.invokeNativeOnce : win._nimbo.invokeNative;
        fn.apply(win._nimbo, c.args);
        assert.strictEqual(sent.length, 1);
        assert.strictEqual(sent[0].type, 'method');
        const m = sent[0].message;
        assert.strictEqual(m.method, 'a_HN_x');
        assert.deepStrictEqual(m.data, c.data);
        assert.strictEqual(m.once, c.once);
        assert.strictEqual(m.mid, c.mid);
        assert.deepStrictEqual(Object.keys(win._nimbo.responseCallbacks), c.stored);
    }
});

test('numbered calls get mids 2 and 3 and each answer reaches its own callback once', () => {
    const { win, sent, errors } = makeWindow();
    const got = [];
    win._nimbo.invokeNativeOnce('m_HN_a', { n: 1 }, (d) => got.push(['first', d]));
    win._nimbo.invokeNativeOnce('m_HN_a', { n: 2 }, (d) => got.push(['second', d]));
    assert.deepStrictEqual(sent.map((s) => s.message.mid), [2, 3]);
    win._nimbo.invokeH5({ type: 'handler', message: { method: 'm_HN_a', data: 'B', mid: 3 } });
    win._nimbo.invokeH5({ type: 'handler', message: { method: 'm_HN_a', data: 'A', mid: 2 } });
    win._nimbo.invokeH5({ type: 'handler', message: { method: 'm_HN_a', data: 'again', mid: 2 } });
    assert.deepStrictEqual(got, [['second', 'B'], ['first', 'A']]);
    assert.deepStrictEqual(errors, ['callback name: m_HN_a2']);
});

test('a plain callback stays and is replaced by the next call of the method', () => {
    const { win } = makeWindow();
    const got = [];
    win._nimbo.invokeNative('p_HN_a', {}, () => got.push('first'));
    win._nimbo.invokeNative('p_HN_a', {}, (d) => got.push(d));
    win._nimbo.invokeH5({ type: 'handler', message: { method: 'p_HN_a', data: 1 } });
    win._nimbo.invokeH5({ type: 'handler', message: { method: 'p_HN_a', data: 2 } });
    assert.deepStrictEqual(got, [1, 2]);
});

test('the existence test does not take a pending plain callback', () => {
    const { win, sent } = makeWindow();
    const got = [];
    win._nimbo.invokeNative('q_HN_a', {}, (d) => got.push(['plain', d]));
    win._nimbo.canInvokeNative('q_HN_a', (d) => got.push(['can', d]));
    const test = sent[1];
    assert.strictEqual(test.type, 'invokeTest');
    assert.strictEqual(test.message.method, 'q_HN_a');
    win._nimbo.invokeH5({ type: 'handler', message: { method: 'q_HN_a', data: true, mid: test.message.mid } });
    win._nimbo.invokeH5({ type: 'handler', message: { method: 'q_HN_a', data: 'answer' } });
    assert.deepStrictEqual(got, [['can', true], ['plain', 'answer']]);
    // without a callback nothing is sent
    win._nimbo.canInvokeNative('q_HN_a');
    assert.strictEqual(sent.length, 2);
});

test('page functions answer native calls; only absent answers become {}', () => {
    const cases = [
        { value: false, data: false }, { value: 0, data: 0 }, { value: '', data: '' },
        { value: 'x', data: 'x' }, { value: undefined, data: {} }, { value: null, data: {} },
    ];
    for (const c of cases) {
        const { win, sent } = makeWindow();
        win._nimbo.registerMethod('t_NH_a', (data, reply) => reply(c.value));
        win._nimbo.invokeH5({ type: 'method', message: { method: 't_NH_a', data: {}, mid: 7 } });
        assert.deepStrictEqual(sent, [{ type: 'handler', message: { method: 't_NH_a', data: c.data, mid: 7, once: 1 } }]);
    }
    const { win, sent } = makeWindow();
    win._nimbo.registerHandler('t_NH_b', (data, reply) => reply(data));
    win._nimbo.invokeH5({ type: 'method', message: { method: 't_NH_b', data: 5 } });
    assert.deepStrictEqual(sent, [{ type: 'handler', message: { method: 't_NH_b', data: 5 } }]);
});

test('a removed or unknown page function is ignored, as are other envelope types', () => {
    const { win, sent } = makeWindow();
    let called = false;
    win._nimbo.registerMethod('r_NH_a', () => { called = true; });
    win._nimbo.registerMethod('r_NH_a', null);
    win._nimbo.invokeH5({ type: 'method', message: { method: 'r_NH_a', data: {} } });
    win._nimbo.invokeH5({ type: 'method', message: { method: 'nobody', data: {} } });
    win._nimbo.invokeH5({ type: 'other', message: { method: 'r_NH_a' } });
    assert.strictEqual(called, false);
    assert.strictEqual(sent.length, 0);
});

test('without a native object the calls go to the message handler, or nowhere', () => {
    const posted = [];
    const withHandler = makeWindow({ noNative: true });
    withHandler.win.webkit = { messageHandlers: { _nimboNativeObject: { postMessage: (t) => posted.push(JSON.parse(t)) } } };
    withHandler.win._nimbo.invokeNative('w_HN_a');
    assert.strictEqual(posted.length, 1);
    assert.strictEqual(posted[0].message.method, 'w_HN_a');
    const bare = makeWindow({ noNative: true });
    assert.doesNotThrow(() => bare.win._nimbo.invokeNative('w_HN_a'));
});

test('the page queue receives the bridge once, after the current turn', () => {
    const received = [];
    const { win, runTimers } = makeWindow({ callers: [(b) => received.push(b)] });
    assert.strictEqual(received.length, 0);
    runTimers();
    assert.deepStrictEqual(received, [win._nimbo]);
    assert.strictEqual(win._nimboCallers, undefined);
});

test('frames share the top bridge; a frame of another origin gets none', () => {
    const top = makeWindow();
    const child = makeWindow({ parent: top.win, noNative: true });
    assert.strictEqual(child.win._nimbo, top.win._nimbo);
    child.win._nimbo.invokeNative('f_HN_a', { from: 'frame' });
    assert.strictEqual(top.sent.length, 1); // sent from the top window
    const foreignParent = {};
    Object.defineProperty(foreignParent, '_nimbo', { get() { throw new Error('SecurityError'); } });
    const foreign = makeWindow({ parent: foreignParent, noNative: true });
    assert.strictEqual(foreign.win._nimbo, undefined);
});
