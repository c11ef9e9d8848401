// Serves the built page on 127.0.0.1 only, for browsers that limit what a file:// page may do.
//   node tools/serve-page.mjs [PORT]
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const pageOut = fileURLToPath(new URL('../../resources/ui.html', import.meta.url));

const port = Number(process.argv[2]) || 8087;
createServer((req, res) => {
  if (req.method !== 'GET' || !['/', '/index.html', '/ui.html'].includes(req.url.split('?')[0])) {
    res.writeHead(404, { 'content-type': 'text/plain' }).end('not found\n');
    return;
  }
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(readFileSync(pageOut)); // read per request, so a rebuild shows on reload
}).listen(port, '127.0.0.1', () => console.log(`http://127.0.0.1:${port}/ (Ctrl+C stops)`));
