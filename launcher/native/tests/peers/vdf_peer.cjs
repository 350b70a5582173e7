// The binary VDF peer check's other side: an independent reader and writer
// (steam-binary-vdf), which knows lists, strings and 32-bit numbers.
//   node vdf_peer.cjs write OUT        writes the sample with the peer
//   node vdf_peer.cjs ours-form        prints the sample in tol-formats-tool's JSON form
//   node vdf_peer.cjs check-ours JSON  the tool's JSON of a file must be the sample
//   node vdf_peer.cjs check-peer FILE  the peer must read FILE as the sample
const fs = require("fs");
const assert = require("assert");
const { readVdf, writeVdf } = require("steam-binary-vdf");

const sample = {
  shortcuts: {
    0: {
      appid: 3123456789,
      AppName: "Tolvarinde: Kestrune",
      Exe: '"/opt/Tolvarinde Launcher/tolvarinde-launcher" --play',
      StartDir: "",
      IsHidden: 0,
      LastPlayTime: 1709294458,
      tags: { 0: "Games", 1: "ação é ü" },
    },
    1: { appid: 7, AppName: "Other", Exe: "/usr/bin/true", tags: {} },
  },
};

// tol-formats-tool's form: lists keep order and end bytes; Ints are signed 32-bit.
function toOurs(obj) {
  return {
    end: 8,
    entries: Object.entries(obj).map(([k, v]) => [k, typeof v === "object" ? toOurs(v) : typeof v === "number" ? v | 0 : v]),
  };
}
function fromOurs(list) {
  assert.strictEqual(list.end, 8);
  const out = {};
  for (const [k, v] of list.entries) {
    assert.ok(!(k in out), `duplicate key ${k}`);
    out[k] = typeof v === "object" ? fromOurs(v) : typeof v === "number" ? v >>> 0 : v;
  }
  return out;
}

const [cmd, arg] = process.argv.slice(2);
if (cmd === "write") fs.writeFileSync(arg, writeVdf(sample));
else if (cmd === "ours-form") console.log(JSON.stringify(toOurs(sample)));
else if (cmd === "check-ours") assert.deepStrictEqual(fromOurs(JSON.parse(fs.readFileSync(arg, "utf8"))), sample);
else if (cmd === "check-peer") assert.deepStrictEqual(readVdf(fs.readFileSync(arg)), sample);
else {
  console.error("usage: vdf_peer.cjs write|ours-form|check-ours|check-peer ARG");
  process.exit(2);
}
