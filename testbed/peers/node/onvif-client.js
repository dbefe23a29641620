// An ONVIF client nobody here wrote (the npm onvif package), for tests of the simulator's ONVIF
// device. Prints one line per step: "<step> ok <value>" or "<step> error <message>", then "done".
//   node onvif-client.js camera <host> <port> <user> <password>
//     connect, the stream URIs of both profiles, a continuous move, stop, a preset, reboot
//   node onvif-client.js discover <milliseconds>
//     a WS-Discovery probe to the group; one "found <host>:<port>" line per camera
//   node onvif-client.js ptzbench <host> <port> <user> <password> <warm-up> <pairs>
//     continuousMove then stop, each awaited, <warm-up> pairs untimed and then one "pair <us>" line
//     per timed pair (bench_harrow_ptz)
'use strict';
const onvif = require('onvif');

const [mode, ...args] = process.argv.slice(2);
const say = (step, err, value) =>
  console.log(err ? `${step} error ${err.message || err}` : `${step} ok ${value === undefined ? '' : value}`);

// Runs the steps one after another; each is (cam, next) => ... next(err, value).
function chain(cam, steps, end) {
  if (steps.length === 0) return end();
  const [name, step] = steps[0];
  step(cam, (err, value) => {
    say(name, err, value);
    chain(cam, steps.slice(1), end);
  });
}

if (mode === 'camera') {
  const [hostname, port, username, password] = args;
  const cam = new onvif.Cam({hostname, port: Number(port), username, password, timeout: 5000}, (err) => {
    say('connect', err, err ? undefined : cam.profiles.length);
    if (err) return console.log('done');
    const token = (i) => cam.profiles[i].$.token;
    chain(cam, [
      ['uri0', (c, next) => c.getStreamUri({protocol: 'RTSP', profileToken: token(0)}, (e, s) => next(e, s && s.uri))],
      ['uri1', (c, next) => c.getStreamUri({protocol: 'RTSP', profileToken: token(1)}, (e, s) => next(e, s && s.uri))],
      ['move', (c, next) => c.continuousMove({x: 0.5, y: -0.25, zoom: 0}, (e) => next(e))],
      ['stop', (c, next) => c.stop({panTilt: true, zoom: true}, (e) => next(e))],
      ['preset', (c, next) => c.setPreset({presetName: 'door'}, (e, r) => next(e, r))],
      ['reboot', (c, next) => c.systemReboot((e, r) => next(e, r))],
    ], () => console.log('done'));
  });
} else if (mode === 'discover') {
  onvif.Discovery.on('error', () => {});
  onvif.Discovery.probe({timeout: Number(args[0] || 1000), resolve: false}, (err, cams) => {
    if (err) say('discover', err);
    const seen = (cams || []).map((c) => {
      const xaddr = c.probeMatches.probeMatch.XAddrs.split(' ')[0];
      const url = new URL(xaddr);
      return `${url.hostname}:${url.port || 80}`;
    });
    for (const s of seen.sort()) console.log(`found ${s}`);
    console.log('done');
  });
} else if (mode === 'ptzbench') {
  const [hostname, port, username, password, warmUp, pairs] = args;
  const cam = new onvif.Cam({hostname, port: Number(port), username, password, timeout: 5000}, (err) => {
    if (err) {
      say('connect', err);
      process.exit(1);
    }
    const total = Number(warmUp) + Number(pairs);
    const lines = [];
    const pair = (i) => {
      if (i === total) {
        console.log(lines.join('\n'));
        return console.log('done');
      }
      const start = process.hrtime.bigint();
      cam.continuousMove({x: 0.5, y: 0, zoom: 0}, (e1) => {
        if (e1) return say('move', e1), process.exit(1);
        cam.stop({panTilt: true, zoom: true}, (e2) => {
          if (e2) return say('stop', e2), process.exit(1);
          if (i >= Number(warmUp)) lines.push(`pair ${Number(process.hrtime.bigint() - start) / 1000}`);
          pair(i + 1);
        });
      });
    };
    pair(0);
  });
} else {
  console.log('usage: node onvif-client.js camera HOST PORT USER PASSWORD | discover MS | ptzbench HOST PORT USER PASSWORD WARMUP PAIRS');
  process.exit(2);
}
