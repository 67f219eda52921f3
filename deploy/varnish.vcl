# Varnish 7 in front of the blog server. Start it with http_gzip_support off, so that it passes
# Accept-Encoding through and keeps the server's own br, zstd and gzip forms as they are:
#   varnishd -a :6081 -f /etc/varnish/varnish.vcl -p http_gzip_support=off -s malloc,256m
# and give the server PURGE_URLS=http://127.0.0.1:6081, so every admin change empties this cache.
vcl 4.1;

backend blog {
  .host = "127.0.0.1";
  .port = "8080";
}

# Who may empty the cache: the blog server itself.
acl purgers {
  "127.0.0.1";
  "::1";
}

sub vcl_recv {
  if (req.method == "PURGE") {
    if (client.ip !~ purgers) {
      return (synth(405, "Not allowed"));
    }
    # Every page of the site changes with an edit (the sidebar, the feed, the lists).
    ban("obj.status != 0");
    return (synth(200, "Purged"));
  }
  # The admin area is never kept (it says no-store too); Authorization passes it anyway.
  if (req.url ~ "^/admin") {
    return (pass);
  }
  # One variant per coding the server makes, so Vary: Accept-Encoding keeps at most four.
  if (req.http.Accept-Encoding ~ "(^|,)\s*br\s*(,|$|;\s*q=(0?\.0*[1-9]|1))") {
    set req.http.Accept-Encoding = "br";
  } elsif (req.http.Accept-Encoding ~ "(^|,)\s*zstd\s*(,|$|;\s*q=(0?\.0*[1-9]|1))") {
    set req.http.Accept-Encoding = "zstd";
  } elsif (req.http.Accept-Encoding ~ "(^|,)\s*(x-)?gzip\s*(,|$|;\s*q=(0?\.0*[1-9]|1))") {
    set req.http.Accept-Encoding = "gzip";
  } else {
    unset req.http.Accept-Encoding;
  }
  # Cookies play no part in the reader pages.
  unset req.http.Cookie;
}

sub vcl_backend_response {
  # Reader pages tell browsers "no-cache" (revalidate every time, a 304 from here); this cache
  # keeps them until the server purges it after a change.
  if (bereq.url !~ "^/admin" && beresp.status == 200 &&
      beresp.http.Cache-Control ~ "(^|,)\s*no-cache\s*(,|$)") {
    set beresp.ttl = 1d;
    set beresp.grace = 0s;
    return (deliver);
  }
}
