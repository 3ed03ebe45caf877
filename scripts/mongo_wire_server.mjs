// MongoDB wire-protocol test server on 127.0.0.1; prints "PORT <n>" once it listens.
// Usage: node mongo_wire_server.mjs <congodb dir> <port>
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [dir, port] = process.argv.slice(2);
const { CongoServer } = await import(pathToFileURL(path.join(dir, 'index.js')).href);
const server = new CongoServer({ port: Number(port), host: '127.0.0.1' });
await server.start();
console.log(`PORT ${port}`);
const stop = async () => { try { await server.stop(); } finally { process.exit(0); } };
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
