// The pod's command, run here with its Secrets in a folder as a kubelet makes it: its probes are
// answered, and at its end it is a lame duck first.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { optionsOf, probesOf, readManifests } from './manifests.mjs';

const program = path.join(process.env.CORVANE_BUILD, 'bin/corvane-host');
const files = readManifests();
const pod = files['statefulset.yaml'][0].spec.template.spec;
const [container] = pod.containers;
const podName = 'corvane-host-1';
const TOKEN = '0123456789abcdef0123456789abcdef';  // of this test alone

const folder = mkdtempSync(path.join(tmpdir(), 'corvane-pod-'));
test.after(() => rmSync(folder, { recursive: true, force: true }));

// A volume of a Secret: the files are in a folder of their own, and links lead to them.
function mount(mountPath, values) {
    const at = path.join(folder, mountPath);
    const data = path.join(at, '..2026');
    mkdirSync(data, { recursive: true });
    symlinkSync('..2026', path.join(at, '..data'));
    for (const [key, value] of Object.entries(values)) {
        writeFileSync(path.join(data, key), value);
        chmodSync(path.join(data, key), 0o440);
        symlinkSync(path.join('..data', key), path.join(at, key));
    }
}

function makeCertificate() {
    const names = optionsOf(container)['--allow-host'].map((name) => `DNS:${name.replace('$(POD_NAME)', '*')}`);
    return execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
        '-keyout', '-', '-subj', '/CN=corvane-host', '-days', '2', '-addext', `subjectAltName=${names.join()}`],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
}

// Asks the pod under a name that its certificate has.
function ask(port, { path: asked, headers, agent }) {
    return new Promise((resolve, reject) => {
        const request = https.request({ host: '127.0.0.1', port, path: asked, headers, agent }, (answer) => {
            answer.resume();
            answer.once('end', () => resolve(answer));
        });
        request.once('error', reject);
        request.end();
    });
}

const pem = makeCertificate();
const [certificate] = pem.match(/-----BEGIN CERTIFICATE-----[^]*?-----END CERTIFICATE-----\n/);
const [key] = pem.match(/-----BEGIN PRIVATE KEY-----[^]*?-----END PRIVATE KEY-----\n/);
const mountOf = (name) => container.volumeMounts.find((each) => each.name === name).mountPath;
mount(mountOf('token'), { token: TOKEN, other: TOKEN });
mount(mountOf('tls'), { 'tls.crt': certificate, 'tls.key': key });

// The container's arguments with this test's folder and any free port.
function commandLine() {
    return container.args.map((argument) => argument
        .replace('$(POD_NAME)', podName)
        .replace(/=(\/etc\/)/, `=${folder}$1`)
        .replace(/^(--listen=.*):\d+$/, '$1:0'));
}

async function start() {
    const child = spawn(program, commandLine(), { stdio: ['ignore', 'pipe', 'pipe'] });
    test.after(() => child.kill('SIGKILL'));
    let output = '';
    const ended = new Promise((resolve) => { child.once('exit', resolve); });
    const port = await new Promise((resolve, reject) => {
        child.once('exit', (code) => reject(new Error(`the host ended with ${code}: ${output}`)));
        for (const stream of [child.stdout, child.stderr])
            stream.on('data', (data) => {
                output += data;
                const found = output.match(/listening on https:\/\/\S*:(\d+)/);
                if (found) resolve(Number(found[1]));
            });
    });
    return { child, ended, port };
}

test('The pod starts, its probes are answered, and it ends as a lame duck', async () => {
    const host = await start();
    const name = `${podName}.corvane-host-nodes.corvane.svc`;
    const agent = new https.Agent({ ca: certificate, servername: name });
    const status = async (asked, headers) => (await ask(host.port, { path: asked, headers, agent })).statusCode;
    const probe = ({ httpGet }) => status(httpGet.path,
        Object.fromEntries(httpGet.httpHeaders.map((header) => [header.name, header.value])));
    const authorization = { Authorization: `Bearer ${TOKEN}` };

    for (const [which, each] of probesOf(container)) assert.equal(await probe(each), 200, which);
    const answer = await ask(host.port, { path: '/v1/status', headers: { Host: name, ...authorization }, agent });
    assert.equal(answer.statusCode, 200);
    assert.equal(answer.headers['x-corvane-node'], podName);
    assert.equal(await status('/v1/status', { Host: 'corvane-host.corvane.svc', ...authorization }), 200);
    assert.equal(await status('/v1/status', { Host: name }), 401);

    host.child.kill('SIGTERM');
    while (await probe(container.readinessProbe) === 200);
    assert.equal(await probe(container.livenessProbe), 200);
    assert.equal(await status('/v1/status', { Host: name, ...authorization }), 200);
    host.child.kill('SIGTERM');  // need not be waited for
    await host.ended;
    agent.destroy();
});
