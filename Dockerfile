# The reader in a container, built from this tree into its own Debian package
# and installed from it:
#
#   docker build -t ryx-reader .
#   docker run -d --name ryx --restart unless-stopped \
#     --user "$(id -u):$(id -g)" -p 127.0.0.1:8765:8765 \
#     -v "$HOME/.config/ryx-reader:/data" \
#     -v "$WINEPREFIX/drive_c/users/$USER/AppData/Roaming/MetaQuotes/Terminal/Common/Files:/common" \
#     ryx-reader
#   docker logs ryx          # the page's address with its access token
#
# /data is the reader folder (settings, session, templates, histories, engine
# state, log); /common is the terminal's Common/Files folder, where the bridge
# folder RYX/ is made. Run it as the user that owns both folders on the host.
# Inside the container the server listens on every address so that the
# published port reaches it; publish it on 127.0.0.1 only, and reach it from
# elsewhere through an SSH tunnel.

FROM debian:bookworm AS build
WORKDIR /src
# The tools and libraries first, so that a change of the sources reuses them.
COPY package.json package-lock.json ./
COPY scripts/setup.sh scripts/
RUN apt-get update && scripts/setup.sh package && rm -rf /var/lib/apt/lists/*
COPY . .
# Builds the package and checks it (lintian, and the unpacked program runs demo and run).
RUN scripts/package.sh build-pkg

FROM debian:bookworm-slim
COPY --from=build /src/build-pkg/package/ /tmp/package/
RUN apt-get update \
 && apt-get install -y --no-install-recommends /tmp/package/ryx-reader_*.deb \
 && rm -rf /var/lib/apt/lists/* /tmp/package \
 && useradd --create-home --uid 1000 ryx \
 && mkdir -p /data /common \
 && chown ryx:ryx /data /common
USER ryx
# No credential store in a container: the session key is kept in /data as a
# user-only file.
ENV RYX_HOME=/data RYX_NO_KEYRING=1
VOLUME ["/data", "/common"]
EXPOSE 8765
STOPSIGNAL SIGTERM
ENTRYPOINT ["ryx-reader"]
CMD ["run", "--no-browser", "--host", "0.0.0.0", "--allow-remote", "--common", "/common"]
