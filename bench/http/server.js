// The Node.js twin of server/: the same two routes and answers.
const http = require("http");
const port = Number(process.argv[2]);
http
  .createServer((req, res) => {
    if (req.url === "/echo") {
      let body = "";
      req.setEncoding("utf8");
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        const text = JSON.stringify({ echo: body, length: body.length, method: req.method });
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(text);
      });
      return;
    }
    res.writeHead(200, { "Content-Type": "text/plain; charset=utf-8" });
    res.end("Hello, World!");
  })
  .listen(port, "127.0.0.1");
