// Sends the call sequence of a Simlink module's connection with
// node-simconnect to a recording server, so that the test can compare its
// packets with libSimConnect's. The same sequence is in simconnect_conformance_test.cpp.
//   node call_sequence.js PORT
'use strict';
const { open, Protocol } = require('node-simconnect');

async function main() {
    const port = Number(process.argv[2]);
    const { handle } = await open('VELT-CDU - PMDG 737 NGX', Protocol.FSX_SP2,
        { host: '127.0.0.1', port });
    handle.mapClientDataNameToID('PMDG_NGX_Data', 0x4e477831);
    handle.addToClientDataDefinition(0x4e477832, 0, 776, 0, 0);
    handle.mapClientEventToSimEvent(10001, '#70166');
    handle.mapClientEventToSimEvent(10070, '#70238');
    handle.requestClientData(0x4e477831, 2, 0x4e477832, 3, 1, 0, 0, 0);
    handle.requestSystemState(3, 'AircraftLoaded');
    handle.subscribeToSystemEvent(1, 'SimStart');
    handle.subscribeToSystemEvent(2, 'SimStop');
    handle.requestSystemState(1, 'Sim');
    handle.transmitClientEvent(0, 10001, 0x20000000, 1, 16);
    handle.transmitClientEvent(0, 10001, 0x00020000, 1, 16);
    handle.clearDataDefinition(0x4e477832);
    handle.unsubscribeFromSystemEvent(2);
    handle.unsubscribeFromSystemEvent(1);
    // close() drops the socket at once; let the writes leave first.
    await new Promise((resolve) => setTimeout(resolve, 200));
    handle.close();
}

main().then(
    () => process.exit(0),
    (error) => {
        console.error(error);
        process.exit(1);
    });
