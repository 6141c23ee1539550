// Does what a Simlink module does, with node-simconnect, against a running
// velt-simulator, and checks that every answer arrives as this client (which
// nobody here wrote) decodes it. Exit code 0 when all went as expected.
//   node modules_session.js PORT CONTROL_SOCKET AIRCRAFT_PATH
'use strict';
const assert = require('node:assert/strict');
const net = require('node:net');
const { open, Protocol, ClientDataPeriod, ClientDataRequestFlag } = require('node-simconnect');

const [port, controlSocket, aircraft] = process.argv.slice(2);
const kClientName = 'node-simconnect conformance';
const kDataName = 'PMDG_NGX_Data';
const kDataId = 0x4e477831;
const kDefineId = 0x4e477832;
const kDataSize = 776;

// One control line to velt-simulator; resolves with its answer lines.
function control(line) {
    return new Promise((resolve, reject) => {
        const socket = net.connect(controlSocket);
        let answer = '';
        socket.on('data', (chunk) => {
            answer += chunk.toString();
            const lines = answer.split('\n');
            if (lines.some((l) => l === 'ok' || l.startsWith('error'))) {
                socket.end();
                resolve(lines.filter((l) => l.length > 0));
            }
        });
        socket.on('error', reject);
        socket.write(line + '\n');
    });
}

// Resolves with the first emitted value that `accept` takes.
function next(handle, name, accept = () => true) {
    return new Promise((resolve) => {
        const listener = (value) => {
            if (accept(value)) {
                handle.removeListener(name, listener);
                resolve(value);
            }
        };
        handle.on(name, listener);
    });
}

async function main() {
    const { recvOpen, handle } = await open(kClientName, Protocol.FSX_SP2, {
        host: '127.0.0.1',
        port: Number(port),
    });
    assert.equal(recvOpen.applicationName, 'velt-simulator');
    const exceptions = [];
    handle.on('exception', (e) => exceptions.push(e));

    // Client data: the aircraft's block, asked for whenever it changes.
    handle.mapClientDataNameToID(kDataName, kDataId);
    handle.addToClientDataDefinition(kDefineId, 0, kDataSize, 0, 0);
    const firstBlock = next(handle, 'clientData');
    handle.requestClientData(kDataId, 2, kDefineId, ClientDataPeriod.ON_SET,
        ClientDataRequestFlag.CLIENT_DATA_REQUEST_FLAG_CHANGED, 0, 0, 0);
    const first = await firstBlock;
    assert.equal(first.requestID, 2);
    assert.equal(first.defineID, kDefineId);
    const firstBytes = first.data.readBytes(kDataSize);
    assert.equal(firstBytes.length, kDataSize);
    assert.equal(first.data.remaining(), 0, 'the block carries exactly the definition');

    // A change: one byte of LED 1's left flag.
    const changedBlock = next(handle, 'clientData');
    assert.deepEqual(await control(`data ${kDataName} 377 01`), ['ok']);
    const changed = await changedBlock;
    const changedBytes = changed.data.readBytes(kDataSize);
    assert.equal(changedBytes[377], 1);
    assert.equal(changedBytes[376], firstBytes[376]);

    // The aircraft check and the system events.
    const state = next(handle, 'systemState', (s) => s.requestID === 3);
    handle.requestSystemState(3, 'AircraftLoaded');
    assert.equal((await state).dataString, aircraft);
    handle.subscribeToSystemEvent(1, 'SimStart');
    handle.subscribeToSystemEvent(2, 'SimStop');
    const simState = next(handle, 'systemState', (s) => s.requestID === 1);
    handle.requestSystemState(1, 'Sim');
    assert.equal((await simState).dataInteger, 1);
    const started = next(handle, 'event', (e) => e.clientEventId === 1);
    assert.deepEqual(await control('start'), ['ok']);
    await started;

    // A key press and release: a mapped client event, transmitted twice.
    handle.mapClientEventToSimEvent(10001, '#70166');
    handle.transmitClientEvent(0, 10001, 0x20000000, 1, 16);
    handle.transmitClientEvent(0, 10001, 0x00020000, 1, 16);
    // Answers come in order: once this arrives, both events were handled.
    const sync = next(handle, 'systemState', (s) => s.requestID === 9);
    handle.requestSystemState(9, 'Sim');
    await sync;
    const events = (await control('events')).filter((l) => l !== 'ok').map((l) => JSON.parse(l));
    assert.deepEqual(events, [
        { client: kClientName, event: 10001, name: '#70166', data: 0x20000000 },
        { client: kClientName, event: 10001, name: '#70166', data: 0x00020000 },
    ]);

    // A call the simulator does not know gets an exception record.
    const refused = next(handle, 'exception');
    const sendId = handle.weatherSetModeGlobal();
    assert.equal((await refused).sendId, sendId);
    assert.deepEqual(exceptions.map((e) => e.sendId), [sendId]);

    handle.close();
    console.log('conformance session passed');
}

main().then(
    () => process.exit(0),
    (error) => {
        console.error(error);
        process.exit(1);
    });
