"""The installer's own texts that the end-to-end tests expect, each written once: prompts,
messages and the settings it writes, as the e2e variant of the installer prints them (provider
domain kelvane.test, provider on 127.0.0.1:47810)."""

# Engine checks.
INSTALLED = "Docker is already installed - good!\n"
RUNNING = "Docker is running - good!\n"
ENGINE_OK = INSTALLED + RUNNING
ASK_INSTALL = "Do you want to install Docker? (y/n): "
ASK_START = "Docker is not running. Do you want to start it? (y/n): \n"

# Install directory and install type.
INSTALL_HERE = "Install in current directory? (y/n): "
ASK_PATH = "Enter absolute path to install directory: "
NOT_ABSOLUTE = "Please provide an absolute path.\n"
OPTION_PROMPT = "Select option [1/2]: "
MENU = ("Select your install type:\n"
        "  1) Single user - install on Localhost only\n"
        "  2) Multi-user - VPC /private network\n" + OPTION_PROMPT)

# Name negotiation and address selection.
ASK_LABEL = "Enter the DNS name you want to use (e.g. 'myserver' for myserver.kelvane.test): "
ASK_NAME = "Enter a different name: "
UNABLE = "Unable to generate an available DNS name automatically.\n"
INPUT_ENDED = "Input ended before a DNS name was chosen.\n"
IP_PROMPT = "Select interface / IP address to be used for DNS: "

# The end of a run.
LOCAL_SERVER_URL = "http://127.0.0.1:8080"
WAITING = "Waiting for server to become available at:  " + LOCAL_SERVER_URL
PRESS_ENTER = "Press Enter to close the installer."

# Settings the installer writes to .env.
DEFAULT_PROVIDER = "https://127.0.0.1:47810"
PROVIDER_SETTING = "DNS_PROVIDER_URL=" + DEFAULT_PROVIDER
LOCAL_S3_URL = "http://127.0.0.1:7000"
LOCAL_S3_SETTING = "S3_PUBLIC_URL=" + LOCAL_S3_URL
