-- wrk: POST a small JSON document to /echo.
wrk.method = "POST"
wrk.body = '{"user":"ann","items":[1,2,3],"note":"hello <world>"}'
wrk.headers["Content-Type"] = "application/json"
