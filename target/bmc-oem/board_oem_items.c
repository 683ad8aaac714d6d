/* The board BMC's OEM items for OpenIPMI's BMC simulator (ipmi_sim), loaded with `loadlib` in its
 * lan.conf. The board's firmware writes and reads back OEM items and marks boot phases through the
 * OEM network function 0x30, command 0x70; a stock ipmi_sim rejects that command, which would leave
 * the firmware's read-back unsent. This module answers it as the board's BMC does:
 *   C2 item 00 value 00  write: the item holds the value; completion 0, no data
 *   C3 item 00 xx xx     read back: completion 0, data "value 00 00" (0 for an item never written)
 *   DF phase             boot-phase mark: completion 0, no data
 * Anything else under the command gets completion 0xCC (invalid data field). The board BMC's
 * private I2C bus (bus id byte 0x0D: channel 0, bus 6, private) has a device at address 0x62 that
 * takes register writes: a Master Write-Read (application network function, command 0x52) to it
 * with a read count of 0 succeeds, as on the board; one to any other bus or device, or asking to
 * read, is not acknowledged (completion 0x83), which ipmi_sim's own answer (0xC1, command not
 * supported) would turn into five refused retries of the firmware's write. ipmi_sim logs every
 * request and answer (-d) either way. */
#include <OpenIPMI/mcserv.h>
#include <OpenIPMI/msg.h>
#include <OpenIPMI/serv.h>
#include <stdio.h>

#define BOARD_OEM_NETFN 0x30
#define BOARD_OEM_CMD 0x70
#define ITEM_WRITE 0xC2
#define ITEM_READ 0xC3
#define PHASE_MARK 0xDF
#define COMPLETION_OK 0x00
#define COMPLETION_INVALID_DATA_FIELD 0xCC
#define COMPLETION_NAK_ON_WRITE 0x83
#define APP_NETFN 0x06
#define MASTER_WRITE_READ 0x52
#define PRIVATE_BUS 0x0D
#define PRIVATE_DEVICE 0x62

static unsigned char item_values[256];

static void answer(unsigned char *rdata, unsigned int *rdata_len, unsigned char completion) {
  rdata[0] = completion;
  *rdata_len = 1;
}

static void handle_board_oem(lmc_data_t *mc, msg_t *msg, unsigned char *rdata, unsigned int *rdata_len, void *cb_data) {
  (void)mc;
  (void)cb_data;
  if (msg->len >= 4 && msg->data[0] == ITEM_WRITE) {
    item_values[msg->data[1]] = msg->data[3];
    answer(rdata, rdata_len, COMPLETION_OK);
  } else if (msg->len >= 2 && msg->data[0] == ITEM_READ) {
    answer(rdata, rdata_len, COMPLETION_OK);
    rdata[1] = item_values[msg->data[1]];
    rdata[2] = 0;
    rdata[3] = 0;
    *rdata_len = 4;
  } else if (msg->len >= 2 && msg->data[0] == PHASE_MARK) {
    answer(rdata, rdata_len, COMPLETION_OK);
  } else {
    answer(rdata, rdata_len, COMPLETION_INVALID_DATA_FIELD);
  }
}

static void handle_master_write_read(lmc_data_t *mc, msg_t *msg, unsigned char *rdata, unsigned int *rdata_len,
                                     void *cb_data) {
  (void)mc;
  (void)cb_data;
  /* bus id, slave address, read count, then the bytes written */
  if (msg->len >= 4 && msg->data[0] == PRIVATE_BUS && msg->data[1] == PRIVATE_DEVICE && msg->data[2] == 0) {
    answer(rdata, rdata_len, COMPLETION_OK);
  } else {
    answer(rdata, rdata_len, COMPLETION_NAK_ON_WRITE);
  }
}

int ipmi_sim_module_print_version(sys_data_t *sys, char *options) {
  (void)sys;
  (void)options;
  printf("board OEM items 1.0\n");
  return 0;
}

int ipmi_sim_module_init(sys_data_t *sys, char *options) {
  (void)sys;
  (void)options;
  int error = ipmi_emu_register_cmd_handler(BOARD_OEM_NETFN, BOARD_OEM_CMD, handle_board_oem, NULL);
  if (error == 0) error = ipmi_emu_register_cmd_handler(APP_NETFN, MASTER_WRITE_READ, handle_master_write_read, NULL);
  return error;
}
