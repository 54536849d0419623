// The functions that need no page: bytes and their texts, entries, command lines.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { curlLine, hostLine, quote } from '../../devkit/console/command_lines.js';
import { applies, choiceText, convertEntry, entrySize, entryValue, fault, fieldKind, isRequired,
    likelyForm, neededLength, neededText, offered, takesRandom, unusedText } from '../../devkit/console/entries.js';
import { dataSize } from '../../devkit/console/i18n.js';
import { DOCUMENTS_FOLDER, SERVICE_TOKEN_FILE } from '../../devkit/console/labels.js';
import { errorKind, kindHeading } from '../../devkit/console/outcomes.js';
import { duration } from '../../devkit/console/result.js';
import { bodySize, filesAreReadable, formParts, makeBody } from '../../devkit/console/sending.js';
import { fromBase64, fromEscaped, fromHex, resultBytes, textOf, toBase64, toHex, toUrlBase64, utf8 } from '../../devkit/console/values.js';

const list = (bytes) => bytes && [...bytes];
const text = (value) => ({ how: 'text', text: value, file: null });
const hex = (value) => ({ how: 'hex', text: value, file: null });
const base64 = (value) => ({ how: 'base64', text: value, file: null });
// As the browser's File: a Blob with a name.
const file = (name, ...bytes) => ({ how: 'file', text: '',
    file: Object.assign(new Blob([Uint8Array.from(bytes)]), { name }) });
const bytesParameter = { name: 'strdata', form: 'base64', required: true, meaning: 'the data' };
const textParameter = { name: 'strIn', form: 'text', required: true, meaning: 'the bytes' };
const noValues = () => '';

describe('Values', () => {
    test('Base64 is read in either alphabet, padded or not, with blanks', () => {
        for (const written of ['-_8=', '-_8', '+/8=', '+/8', ' +/\n8 '])
            assert.deepEqual(list(fromBase64(written)), [0xfb, 0xff], written);
        assert.deepEqual(list(fromBase64('')), []);
    });

    test('Base64 that is cut, badly padded or has foreign characters is refused', () => {
        for (const written of ['A', 'AAAAA', 'AA=', 'AAA==', 'AB', 'A%AA', 'AAAA=', '=', 'AA==AA=='])
            assert.equal(fromBase64(written), null, written);
    });

    test('The URL-safe alphabet is that of the API', () => {
        assert.equal(toUrlBase64(Uint8Array.of(0xfb, 0xff)), '-_8=');
    });

    test('All byte values survive Base64 and hex', () => {
        const all = Uint8Array.from({ length: 256 }, (_, i) => i);
        assert.deepEqual(list(fromBase64(toBase64(all))), list(all));
        assert.deepEqual(list(fromHex(toHex(all))), list(all));
        assert.equal(toBase64(all), Buffer.from(all).toString('base64'));
    });

    test('Long values are encoded whole', () => {
        const long = new Uint8Array(100001).fill(7);
        assert.equal(toBase64(long), Buffer.from(long).toString('base64'));
    });

    test('Hex takes blanks and colons, and refuses half bytes', () => {
        assert.deepEqual(list(fromHex('00:fF 10\n')), [0, 255, 16]);
        assert.equal(fromHex('0'), null);
        assert.equal(fromHex('0g'), null);
    });

    test('Twice-escaped bytes are unescaped twice', () => {
        assert.deepEqual(list(fromEscaped('a%2520%25E6%25A1%25A5')), list(utf8('a 桥')));
        assert.equal(fromEscaped('%2'), null);
        assert.equal(fromEscaped('%252'), null);
    });

    test('Bytes that are not UTF-8 are no text', () => {
        assert.equal(textOf(Uint8Array.of(0xff)), null);
        assert.equal(textOf(utf8('桥')), '桥');
    });

    test('Sizes and times are written in the unit in which they are read', () => {
        const sizes = [[0, '0 bytes'], [1, '1 byte'], [1023, '1,023 bytes'], [1024, '1 KiB (1,024 bytes)'],
            [1536, '1.5 KiB (1,536 bytes)'], [13 << 20, '13 MiB (13,631,488 bytes)'],
            [(1 << 20) - 1, '1 MiB (1,048,575 bytes)'], [3 * 2 ** 30, '3 GiB (3,221,225,472 bytes)']];
        for (const [count, written] of sizes) assert.equal(dataSize(count), written);
        const times = [[undefined, ''], [0, '0 µs'], [7, '7 µs'], [999, '999 µs'], [1000, '1 ms'], [12345, '12.3 ms'],
            [999000, '999 ms'], [1000000, '1 s'], [30120000, '30.1 s']];
        for (const [microseconds, written] of times) assert.equal(duration(microseconds), written);
    });

    test('Results are read by their form', () => {
        assert.deepEqual(list(resultBytes('base64', 'AP8=')), [0, 255]);
        assert.deepEqual(list(resultBytes('text', 'a')), [97]);
        assert.deepEqual(list(resultBytes('text', { base64: '/w==' })), [255]);
        assert.equal(resultBytes('base64', 'A'), null);
    });
});

describe('Entries', () => {
    test('Bytes go as bytes, texts of text parameters as they are', () => {
        assert.deepEqual(entryValue(bytesParameter, text('hi')), { text: 'hi' });
        // Half of a character is none: the host takes UTF-8.
        assert.deepEqual(entryValue(bytesParameter, text('\ud800')), { text: '\ufffd' });
        assert.equal(entryValue(textParameter, text('hi')), 'hi');
        assert.deepEqual(entryValue(textParameter, hex('FF 00')), { hex: 'ff00' });
        assert.deepEqual(entryValue(bytesParameter, base64('_w')), { base64: '/w' });
    });

    test('Half a hex byte stands for nothing; what is not Base64 is sent raw', () => {
        assert.equal(entryValue(bytesParameter, hex('0')), null);
        assert.deepEqual(entryValue(bytesParameter, base64('%')), { raw: '%' });
    });

    test('Faults say what is wrong', () => {
        const said = (parameter, entry) => fault(parameter, entry, noValues)?.text;
        const length = { name: 'OutLen', form: 'text', required: true, range: [0, 65535], meaning: '' };
        assert.equal(said(length, text('65535')), undefined);
        assert.equal(said(length, text('65536')), 'Must be 0 to 65535; it is 65536.');
        assert.equal(said(length, text('a')), 'Must be a whole number from 0 to 65535.');
        assert.equal(said(length, text('')), 'Required, and still empty.');
        assert.equal(said(bytesParameter, hex('0g')), '“g” is not a hex digit.');
        assert.equal(said(bytesParameter, base64('a%aa')), '“%” is not a Base64 character.');
        assert.equal(said(bytesParameter, base64('aaaaa')), 'This Base64 text is cut or ends wrongly.');
        assert.equal(said({ ...bytesParameter, required: false }, text('')), undefined);
        const path = { name: 'strCa_file', form: 'path', required: true, meaning: '' };
        assert.equal(said(path, text('roots/a.pem')), undefined);
        assert.match(said(path, text('/etc/passwd')), /without “\/”/);
        assert.match(said(path, text('a/../b')), /“\.\.”/);
    });

    const choices = (rows) => rows.map(([value, name, facts]) => ({ value, text: name, ...facts }));
    const cipherRequest = {
        parameters: [
            { name: 'strCipherAlg', form: 'text', meaning: '', choices: choices([['4', 'AES-256', { keyBytes: 32, blockBytes: 16 }],
                ['7', '3DES', { keyBytes: 24, blockBytes: 8 }]]) },
            { name: 'strMode', form: 'text', meaning: '', choices: choices([['1', 'ECB', { iv: 'none' }], ['2', 'CBC', { iv: 'block' }],
                ['6', 'GCM', { iv: { min: 1, max: 128, usual: 12 } }]]) },
            { name: 'strKey', form: 'base64', required: true, meaning: 'what it is called', length: 'key' },
            { name: 'strIV', form: 'base64', meaning: '', length: 'iv', requiredWhen: { parameter: 'strMode', isNot: '1' } },
            { name: 'straad', form: 'base64', meaning: '', requiredWhen: { parameter: 'strMode', is: '6' } },
        ],
    };
    const [, , keyParameter, ivParameter, aadParameter] = cipherRequest.parameters;
    const chosen = (strCipherAlg, strMode) => (name) => ({ strCipherAlg, strMode })[name] ?? '';
    const needed = (parameter, ...values) => neededLength(cipherRequest, parameter, chosen(...values));

    test('The length of a key follows from the cipher, that of an initial value from the mode too', () => {
        const exactly = (count) => ({ least: count, most: count, usual: count });
        const gcm = { least: 1, most: 128, usual: 12 };
        assert.deepEqual([needed(keyParameter, '4', ''), needed(keyParameter, '7', '')], [exactly(32), exactly(24)]);
        assert.deepEqual([needed(ivParameter, '4', '2'), needed(ivParameter, '7', '2')], [exactly(16), exactly(8)]);
        assert.deepEqual(needed(ivParameter, '', '6'), gcm);
        for (const unknown of [needed(keyParameter, '', '2'), needed(keyParameter, '99', ''), needed(ivParameter, '', '2'),
            needed(ivParameter, '4', ''), needed(ivParameter, '4', '1'), needed(aadParameter, '4', '6')])
            assert.equal(unknown, null);
        assert.deepEqual(neededLength({ parameters: [] }, { bytes: 16 }, noValues), exactly(16));
        // Without the catalogue's numbers nothing is known.
        const plain = { parameters: [{ name: 'strCipherAlg', range: [1, 7] }, keyParameter] };
        assert.equal(neededLength(plain, keyParameter, chosen('4')), null);
        assert.deepEqual([neededText(exactly(32)), neededText(exactly(1)), neededText(gcm)],
            ['32 bytes needed', '1 byte needed', '1 to 128 bytes needed, usually 12']);
    });

    test('A wrong length is said with what is needed and what is given, and may be sent', () => {
        const said = (parameter, entry, ...values) => fault(parameter, entry, chosen(...values), needed(parameter, ...values));
        assert.deepEqual(said(keyParameter, hex('00'.repeat(16)), '4', ''), { text: '32 bytes needed, 16 given.', stops: false });
        assert.equal(said(keyParameter, hex('00'.repeat(32)), '4', ''), null);
        assert.equal(said(keyParameter, hex('00'.repeat(31)), '', ''), null);
        assert.match(said(ivParameter, base64('A'.repeat(172)), '4', '6').text, /1 to 128 bytes needed, usually 12, 129 given\./);
        assert.equal(said(ivParameter, hex('00'.repeat(128)), '4', '6'), null);
        assert.match(said(keyParameter, file('key', 1, 2, 3), '7', '').text, /24 bytes needed, 3 given/);
    });

    test('Random bytes are offered for what has a length, whatever it is called', () => {
        assert.equal(takesRandom(keyParameter), true);
        assert.equal(takesRandom({ form: 'base64', meaning: 'the key' }), true);
        assert.equal(takesRandom({ form: 'base64', meaning: 'the ciphertext' }), false);
        assert.equal(takesRandom({ form: 'key-text', meaning: 'private key' }), false);
    });

    test('Choices and conditions are said by names, and by numbers where there are none', () => {
        assert.equal(choiceText({ value: '4', text: 'AES-256' }), 'AES-256 (4)');
        assert.equal(choiceText({ value: '4', text: '' }), '4');
        assert.equal(unusedText(cipherRequest, ivParameter), 'Not used with ECB.');
        assert.equal(unusedText(cipherRequest, aadParameter), 'Used with GCM only.');
        assert.equal(unusedText({ parameters: [] }, aadParameter), 'Used with strMode 6 only.');
    });

    test('A file is measured without being read', () => {
        const unread = { size: 7, get arrayBuffer() { throw new Error('read'); } };
        assert.equal(entrySize({ how: 'file', text: '', file: unread }), 7);
        assert.equal(entrySize(file('x', 1, 2)), 2);
        assert.deepEqual([entrySize(hex('00 ff')), entrySize(text('桥')), entrySize(hex('0'))], [2, 3, null]);
    });

    test('Conditions of the catalogue decide what is required and what is used', () => {
        const iv = { name: 'strIV', required: false, requiredWhen: { parameter: 'strMode', isNot: '1' } };
        const tag = { name: 'strtag', required: false, requiredWhen: { parameter: 'strMode', is: '6' } };
        const mode = (value) => () => value;
        assert.deepEqual(['1', '2', '6'].map((value) => isRequired(iv, mode(value))), [false, true, true]);
        assert.deepEqual(['1', '2', '6'].map((value) => applies(tag, mode(value))), [false, false, true]);
    });

    test('A change of form keeps the bytes where they can be shown', () => {
        assert.equal(convertEntry(text('hi'), 'hex').text, '6869');
        assert.equal(convertEntry(hex('6869'), 'base64').text, 'aGk=');
        assert.equal(convertEntry(hex('ff'), 'text').text, '');
    });

    test('A change of form keeps the characters that stand for no bytes', () => {
        assert.equal(convertEntry(hex('SmVmZQ=='), 'base64').text, 'SmVmZQ==');
        assert.equal(convertEntry(base64('0g!'), 'text').text, '0g!');
    });

    test('What a form cannot show comes back in the former one', () => {
        for (const before of [hex('ff'), base64('/w=='), text('x'.repeat(70000))]) {
            const hidden = convertEntry(before, before.how === 'text' ? 'hex' : 'text');
            assert.equal(hidden.text, '');
            assert.deepEqual(convertEntry(hidden, before.how), before);
        }
        assert.equal(convertEntry(convertEntry(hex('ff'), 'text'), 'base64').text, '/w==');
        assert.equal(convertEntry(convertEntry(hex('6869'), 'file'), 'text').text, 'hi');
    });

    test('A pasted text is seen to be hex or Base64 where its field has another form', () => {
        const key = '000102030405060708090a0b0c0d0e0f';
        const likely = [[text(key), 'hex'], [base64(key), 'hex'], [hex(key), ''], [hex('AAECAwQFBgcICQoLDA0ODw=='), 'base64'],
            [text('AAECAwQFBgcICQoLDA0ODw=='), 'base64'], [text('AAECAwQFBgcICQoLDA0ODxAREhMUFRYX'), 'base64'], [base64('AAECAwQFBgcICQoLDA0ODw=='), ''],
            [text('Meet me at six by the old bridge.'), ''], [text('cryptographically'), ''], [text('beef'), ''],
            [text('-----BEGIN PRIVATE KEY-----\nAAECAwQFBgcICQoLDA0ODw==\n-----END PRIVATE KEY-----'), '']];
        for (const [entry, form] of likely) assert.equal(likelyForm(entry), form, `${entry.how} ${entry.text}`);
    });

    test('A chosen file waits until files are chosen again', () => {
        const chosenFile = file('x', 1);
        const typed = convertEntry(chosenFile, 'hex');
        assert.equal(typed.text, '');
        assert.equal(convertEntry({ ...typed, text: '00' }, 'file').file, chosenFile.file);
    });
});

describe('Sending', () => {
    const given = (...pairs) => pairs.map(([parameter, entry]) => ({ parameter, entry }));
    const key = { name: 'strKey', form: 'base64', meaning: 'the key' };
    const data = [bytesParameter, file('a.bin', 0, 255, 13, 10)];
    const bodyBytes = async (body) => Buffer.from(await new Blob([body]).arrayBuffer());
    // [headers, value] of each part, as a reader of forms finds them.
    const partsOf = async (body) => {
        const boundary = body.type.match(/^multipart\/form-data; boundary=([a-z0-9-]{1,70})$/)[1];
        const pieces = (await bodyBytes(body)).toString('latin1').split(`--${boundary}`);
        assert.equal(pieces[0], '');
        assert.equal(pieces.at(-1), '--\r\n');
        return pieces.slice(1, -1).map((piece) => {
            const [, head, value] = piece.match(/^\r\n(.*?)\r\n\r\n(.*)\r\n$/s);
            return [head, value];
        });
    };

    test('Without files a call goes as JSON', async () => {
        const call = given([key, hex('00')], [textParameter, text('a\r\nb')]);
        assert.equal(formParts(call), null);
        const body = await makeBody(call);
        assert.deepEqual(JSON.parse(body), { strKey: { hex: '00' }, strIn: 'a\r\nb' });
        assert.equal(bodySize(call), Buffer.byteLength(body));
        assert.equal(await makeBody([]), '{}');
    });

    test('A file goes into a form as it is, beside values that stay what they are', async () => {
        const call = given(data, [key, hex('FB ff')], [{ ...key, name: 'k2' }, text('桥')], [textParameter, text(' a\nb\r\nc\rd+%"')],
            [{ ...textParameter, name: 't2' }, hex('ff00')], [{ ...textParameter, name: 't3' }, text('a\0')],
            [{ name: 'OutLen', form: 'text', range: [0, 9], meaning: '' }, text('7')]);
        assert.equal(formParts(call)[0].file, data[1].file);
        const body = await makeBody(call);
        assert.equal(bodySize(call), body.size);
        const disposition = (name) => `Content-Disposition: form-data; name="${name}"`;
        const asFile = (name) => `${disposition(name)}; filename="file"\r\nContent-Type: application/octet-stream`;
        assert.deepEqual(await partsOf(body), [
            [asFile('strdata'), '\x00\xff\r\n'],
            [disposition('strKey'), '-_8='],
            [disposition('k2'), '5qGl'],
            [disposition('strIn'), ' a\nb\r\nc\rd+%"'],
            [asFile('t2'), '\xff\x00'],
            [asFile('t3'), 'a\0'],
            [disposition('OutLen'), '7'],
        ]);
    });

    test('Beside a value that no form can carry a file goes as Base64', async () => {
        const call = given(data, [key, base64('A%')]);
        assert.equal(formParts(call), null);
        const body = await makeBody(call);
        assert.deepEqual(JSON.parse(body), { strdata: { base64: 'AP8NCg==' }, strKey: { raw: 'A%' } });
        assert.equal(bodySize(call), body.length);
    });

    test('A file that is gone is noticed', async () => {
        const gone = { how: 'file', file: { slice: () => ({ arrayBuffer: async () => { throw new Error('gone'); } }) } };
        assert.equal(await filesAreReadable(given(data, [key, text('x')])), true);
        assert.equal(await filesAreReadable(given(data, [key, gone])), false);
    });
});

describe('Outcomes', () => {
    test('Each kind of failure is told from the others', () => {
        const host = (code) => errorKind({ source: 'host', code });
        assert.deepEqual(['worker_failed', 'worker_timeout', 'busy', 'draining', 'too_many_requests', 'session_gone', 'too_large', 'timeout'].map(host),
            ['crashed', 'slow', 'busy', 'busy', 'busy', 'rejected', 'rejected', 'rejected']);
        const page = (code) => errorKind({ source: 'page', code });
        assert.deepEqual(['unreachable', 'unreadable', 'cancelled', 'too_large'].map(page), ['silent', 'garbled', 'cancelled', 'unsent']);
        for (const source of ['plug-in', 'engine', 'peer', '']) assert.equal(errorKind({ source, code: '-1' }), 'refused');
        const headings = ['rejected', 'crashed', 'slow', 'busy', 'silent', 'garbled', 'cancelled', 'unsent'].map((kind) => kindHeading(kind));
        headings.push(...['plug-in', 'engine', 'peer', ''].map((source) => kindHeading('refused', source)));
        assert.equal(new Set(headings).size, headings.length);
    });
});

describe('CommandLines', () => {
    // What a shell makes of a word.
    const shell = (word) => execFileSync('bash', ['-c', `printf '%s\\0' ${word}`]).toString();

    test('Every text survives the shell', () => {
        for (const value of ['', 'a b', "it's", '"$HOME" `id` \\ !! *', 'line\nline', 'tab\tesc\u001b[0m', '桥\u0085', "\\'\u0007", '-n', '~', '#a', 'a=b'])
            assert.equal(shell(quote(value)), `${value}\0`, JSON.stringify(value));
    });

    test('curl sends files as files, and all else as JSON', () => {
        const plain = curlLine('http://h:1', 'R', [{ parameter: textParameter, entry: text("it's") }]);
        assert.match(plain, /--data-raw '\{\n {2}"strIn": "it'\\''s"\n\}'$/);
        assert.match(curlLine('http://h:1', 'R', []), /--data-raw '\{\}'$/);
        assert.match(plain, /Bearer \$TOKEN"/);
        const upload = curlLine('http://h:1', 'R', [
            { parameter: bytesParameter, entry: file('a "b".bin', 1) },
            { parameter: textParameter, entry: text('@x') },
        ]);
        assert.match(upload, /-F 'strdata=@".\/a \\"b\\".bin"'/);
        assert.match(upload, /--form-string strIn=@x$/);
    });

    test('The token of a session is in a header too, if it can be one', () => {
        const parameter = { name: 'strKe', form: 'handle', need: 'always', allowed: null };
        const line = (token) => curlLine('http://h:1', 'R', [{ parameter, entry: text(token) }]);
        assert.match(line('ke_a.Fl2Y'), / -H 'X-Corvane-Session: ke_a\.Fl2Y' \\\n.*"strKe": "ke_a\.Fl2Y"\n\}'$/s);
        for (const odd of ['', '140', 'ke_a b', 'ke_a\r\nHost: x', 'ke_桥'])
            assert.doesNotMatch(line(odd), /X-Corvane-Session/, odd);
    });

    test('A file beside a text for Base64 sends both in a form; a raw value needs JSON', () => {
        const line = (entry) => curlLine('http://h:1', 'R', [
            { parameter: { ...bytesParameter, name: 'strKey' }, entry },
            { parameter: bytesParameter, entry: file('a', 1) },
        ]);
        assert.match(line(text('桥')), /--form-string strKey=5qGl \\\n {2}-F /);
        assert.equal(line(base64('A%')).split('\\\n  ').at(-1), `--data-binary @<(printf %s '{"strKey":{"raw":"A%"},"strdata":{"base64":"'; `
            + "base64 <./a | tr -d '\\n'; printf %s '\"}}')");
    });

    test('A file beside bytes that are no text sends both as files', () => {
        const line = curlLine('http://h:1', 'R', [
            { parameter: bytesParameter, entry: file('a', 1) },
            { parameter: textParameter, entry: hex('ff') },
        ]);
        assert.match(line, /-F 'strdata=@".\/a"' \\\n {2}-F strIn=@<\(printf %s \/w== \| base64 -d\)$/);
    });

    test('A line breaks only where the shell goes on with the next', () => {
        const curl = curlLine('http://h:1', 'R', [{ parameter: bytesParameter, entry: hex('00'.repeat(300)) },
            { parameter: textParameter, entry: text('x') }]);
        // A backslash, or the middle of a quoted word.
        const quotes = (part) => (part.replace(/\\'/g, '').match(/'/g) ?? []).length;
        curl.split('\n').slice(0, -1).reduce((before, row) => {
            const open = quotes(before + row) % 2 === 1;
            assert.ok(open || row.endsWith(' \\'), row);
            return before + row;
        }, '');
        assert.equal(curl.split('\n').length, 7);
    });

    test('corvane-host gets texts that look like its own forms guarded', () => {
        const line = (parameter, entry) =>
            hostLine({ name: 'R', parameters: [] }, [{ parameter, entry }]).split('\\\n  ')[1];
        assert.equal(line(textParameter, text('b64:x')), 'strIn=text:b64:x');
        assert.equal(line(textParameter, text('@x')), 'strIn=text:@x');
        assert.equal(line(textParameter, text('raw:x')), 'strIn=text:raw:x');
        assert.equal(line(bytesParameter, text('@x')), 'strdata=text:@x');
        assert.equal(line(bytesParameter, text('hex:00')), 'strdata=text:hex:00');
        assert.equal(line(bytesParameter, text('a\0')), "strdata=b64:@<(printf %s YQA= | base64 -d)");
        assert.equal(line(bytesParameter, base64('A%')), 'strdata=raw:A%');
        assert.equal(line(bytesParameter, base64('@A')), 'strdata=raw:text:@A');
        assert.equal(line(bytesParameter, hex('00 FF')), 'strdata=hex:00FF');
        assert.equal(line(bytesParameter, base64('+/8')), 'strdata=-_8=');
        assert.equal(line(bytesParameter, file('-')), 'strdata=b64:@./-');
        assert.equal(line(textParameter, hex('ff')), "strIn=@<(printf %s /w== | base64 -d)");
    });

    test('Requests of a session have no line of their own', () => {
        assert.equal(hostLine({ name: 'R', parameters: [{ form: 'handle' }] }, []), null);
    });
});

test('The token file of the service is where its unit reads it', () => {
    const unit = readFileSync(new URL('../../debian/corvane-host.service.in', import.meta.url), 'utf8');
    assert.ok(unit.includes(`LoadCredential=token:${SERVICE_TOKEN_FILE}\n`));
});

test('The folder of the documents is that of their package', () => {
    const pages = readFileSync(new URL('../../debian/corvane-doc.doc-base.http', import.meta.url), 'utf8');
    assert.ok(pages.includes(`Index: ${DOCUMENTS_FOLDER}/reference/`));
});

test('Numbers without a name are offered behind those that have one, unless they are too many', () => {
    const choices = [{ value: '4', text: 'mine' }];
    const values = (parameter) => offered(parameter)?.map(({ value }) => value).join(' ');
    assert.equal(values({ choices, range: [1, 7] }), '4 1 2 3 5 6 7');
    assert.equal(values({ choices, oneOf: ['0', '1', '4'] }), '4 0 1');
    assert.equal(values({ choices }), '4');
    assert.equal(values({ oneOf: ['0', '1'] }), '0 1');
    assert.equal(fieldKind({ choices, range: [1, 7] }), 'choice');
    // A length, of which somebody has named some.
    assert.equal(offered({ choices, range: [0, 65535] }), null);
    assert.equal(fieldKind({ choices, range: [0, 65535] }), 'number');
    assert.equal(fieldKind({ range: [1, 7] }), 'number');
});
