"""The test clients' commands: the lines of stdin, read from an asyncio loop."""
import asyncio
import sys


async def stdin_lines():
    """Yields each line of stdin without its line feed, until stdin ends."""
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=8 << 20)  # lines of a few MiB: messages past the caps
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        raw = await reader.readline()
        if not raw:
            return
        yield raw.decode().rstrip("\n")
